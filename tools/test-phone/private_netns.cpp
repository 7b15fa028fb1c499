/*
 * Compares the process's network namespace with the outer system's, then looks through the
 * interfaces it can see. Both checks must pass, and a check that cannot be carried out counts as a
 * failure with its own message, so success means that both were made.
 */
#include "private_netns.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <net/if.h>
#include <sys/stat.h>

namespace quorvel::phone {

Result<void> check_private_network_namespace() {
    struct stat own {}, outer {};
    if (::stat("/proc/self/ns/net", &own) != 0)
        return fail("cannot compare network namespaces: {}", std::strerror(errno));
    // The outer namespace is the first process's, or, where that one cannot be
    // inspected, kthreadd's (pid 2), which always lives in it.
    if (::stat("/proc/1/ns/net", &outer) != 0 && ::stat("/proc/2/ns/net", &outer) != 0)
        return fail("cannot compare network namespaces: {}", std::strerror(errno));
    // The inode is unique only within its device, so both must match to mean the same namespace.
    if (own.st_ino == outer.st_ino && own.st_dev == outer.st_dev)
        return fail("not inside a private network namespace");
    struct if_nameindex* names = ::if_nameindex();
    if (names == nullptr) return fail("cannot list network interfaces: {}", std::strerror(errno));
    std::string other;
    // The list ends at index 0. The name is copied because the list is freed before the message is
    // built.
    for (struct if_nameindex* entry = names; entry->if_index != 0; ++entry)
        if (std::strcmp(entry->if_name, "lo") != 0 && other.empty()) other = entry->if_name;
    ::if_freenameindex(names);
    if (!other.empty()) return fail("interface {} is visible: not a private network namespace", other);
    return {};
}

}  // namespace quorvel::phone
