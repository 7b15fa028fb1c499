/*
 * Finds the library registered for a class id, checks its path and loads it.
 * load_registered_server reads the path from the registry, load_library passes it through
 * check_library_path before dlopen, and library_export looks up the two entry points. Failures
 * travel upwards as Result errors, and a class that is not registered keeps the kind NotFound so
 * that callers can tell it from a broken registration.
 */
#include "mf/library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mf/registry.hpp"

namespace quorvel::mf {
namespace {

// Owned by us or root, and not open to writers in the group or beyond
// (folders with the sticky bit excepted).
Result<void> check_owner_and_mode(const struct stat& info, const std::string& what) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return fail("{} belongs to another user", what);
    bool sticky_folder = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    // The mask 022 picks the write bits of group and others: mode 0775 leaves 020 and is refused,
    // 0755 leaves 0 and passes. A folder with mode 01777 passes because of its sticky bit.
    if ((info.st_mode & 022) != 0 && !sticky_folder)
        return fail("{} may be changed by other users (mode {:o})", what, info.st_mode & 07777);
    return {};
}

}  // namespace

Result<std::filesystem::path> check_library_path(std::string_view text) {
    std::string path(text);
    if (path.empty() || path.front() != '/') return fail("the library path \"{}\" is not absolute", path);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return fail("the library \"{}\" cannot be found: {}", path, std::strerror(errno));
    std::string real(resolved);
    std::free(resolved);
    // Requires the text to be the resolved path already, which rules out symbolic links, dot
    // segments and doubled slashes. For example, "/opt/a/../b.so" resolves to "/opt/b.so" and is
    // refused.
    if (real != path)
        return fail("the library path \"{}\" is not the file's own path: it leads to \"{}\"", path, real);

    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return fail("the library \"{}\": {}", path, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail("the library \"{}\" is not a regular file", path);
    if (auto ok = check_owner_and_mode(info, fmt::format("the library \"{}\"", path)); !ok) return fail(ok.error());
    // Checks each folder up to the root, since whoever can write to a parent folder could swap
    // what lies below it.
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &info) != 0)
            return fail("the folder \"{}\": {}", folder.string(), std::strerror(errno));
        auto ok = check_owner_and_mode(info, fmt::format("the folder \"{}\" of the library", folder.string()));
        if (!ok) return fail(ok.error());
        // The root is its own parent, so the loop ends after the root itself has been checked.
        if (folder == folder.parent_path()) break;
    }
    return std::filesystem::path(path);
}

Result<void*> load_library(std::string_view text) {
    auto path = check_library_path(text);
    if (!path) return fail(path.error());
    // The path holds a slash, so the loader opens exactly this file.
    void* library = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call later, and RTLD_LOCAL
    // keeps the library's symbols out of the lookup for others.
    if (library == nullptr) {
        const char* why = ::dlerror();
        return fail("loading the library \"{}\": {}", path->string(), why != nullptr ? why : "unknown error");
    }
    return library;
}

Result<void*> library_export(void* library, const char* name, std::string_view path) {
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) return fail("the library \"{}\" has no {}", path, name);
    return symbol;
}

Result<RegisteredServer> load_registered_server(const GUID& clsid) {
    std::string key = "Software\\Classes\\CLSID\\" + guid_to_string(clsid) + "\\InprocServer32";
    auto path = read_registry_text(HKEY_LOCAL_MACHINE, key, "");
    if (!path) {
        // Only a missing key or value means "not registered"; an unreadable registry or a value
        // that is not text keeps its own error.
        if (path.error().is(ErrorKind::NotFound))
            return fail(ErrorKind::NotFound, fmt::format("the class {} is not registered", guid_to_string(clsid)));
        return fail(path.error());
    }
    RegisteredServer server;
    server.path = *path;
    // The threading model is optional: if it cannot be read, the field keeps its initial value and
    // loading goes on.
    if (auto model = read_registry_text(HKEY_LOCAL_MACHINE, key, "ThreadingModel")) server.threading_model = *model;
    auto library = load_library(*path);
    if (!library) return fail(library.error());
    auto get = library_export(*library, "DllGetClassObject", *path);
    if (!get) return fail(get.error());
    // Both exports are required, so a server returned from here has both function pointers set.
    auto can_unload = library_export(*library, "DllCanUnloadNow", *path);
    if (!can_unload) return fail(can_unload.error());
    server.get_class_object = reinterpret_cast<DllGetClassObjectFunction>(*get);
    server.can_unload_now = reinterpret_cast<DllCanUnloadNowFunction>(*can_unload);
    return server;
}

}  // namespace quorvel::mf
