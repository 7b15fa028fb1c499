#pragma once
// What a running process holds in memory, read from /proc: its peak resident
// size (VmHWM) and its resident memory now, split by what the mappings are
// (the main heap, the other threads' heaps, thread stacks, other anonymous
// memory, the OpenGL driver, other libraries, shared memory such as the
// camera feed, other files).

#include <sys/types.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace quorvel::bench {

struct MemoryMap {
    double peak_mib = 0, resident_mib = 0;
    double heap = 0, arenas = 0, stacks = 0, anonymous = 0, driver = 0, libraries = 0, shared = 0, files = 0;
    int threads = 0;

    std::string summary() const {
        return fmt::format("peak {:.0f} MiB, now {:.0f} MiB ({} threads): main heap {:.1f}, thread heaps {:.1f}, "
                           "thread stacks {:.1f}, other anonymous {:.1f}, OpenGL driver {:.1f}, other libraries "
                           "{:.1f}, shared memory {:.1f}, other files {:.1f}",
                           peak_mib, resident_mib, threads, heap, arenas, stacks, anonymous, driver, libraries,
                           shared, files);
    }
};

inline MemoryMap memory_map(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/";
    const auto kib = [](const std::string& line) {
        std::istringstream in(line.substr(line.find(':') + 1));
        double value = 0;
        in >> value;
        return value;
    };
    MemoryMap map;
    std::ifstream status(dir + "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) map.peak_mib = kib(line) / 1024;
        if (line.starts_with("VmRSS:")) map.resident_mib = kib(line) / 1024;
        if (line.starts_with("Threads:")) map.threads = static_cast<int>(kib(line));
    }
    // A mapping's kind is known from its name, or for anonymous memory from
    // its neighbours: a thread's stack sits right above its 4 KiB guard page,
    // and a thread heap of glibc's is the usable start of a 64 MiB reserve
    // whose rest follows it without access rights.
    struct Mapping {
        std::uint64_t start = 0, end = 0;
        std::string perms, name;
        double rss = 0;
    };
    std::vector<Mapping> mappings;
    std::ifstream smaps(dir + "smaps");
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, offset, device, inode;
            Mapping m;
            fields >> range >> m.perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, m.name);
            m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
            m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
            mappings.push_back(std::move(m));
        } else if (line.starts_with("Rss:") && !mappings.empty()) {
            mappings.back().rss = kib(line) / 1024;
        }
    }
    const auto anonymous = [](const Mapping& m) { return m.name.empty() || m.name.starts_with("[anon"); };
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        const Mapping* before = i > 0 ? &mappings[i - 1] : nullptr;
        const Mapping* after = i + 1 < mappings.size() ? &mappings[i + 1] : nullptr;
        if (m.name == "[heap]") {
            map.heap += m.rss;
        } else if (m.name.starts_with("[stack")) {
            map.stacks += m.rss;
        } else if (anonymous(m)) {
            if (before && anonymous(*before) && before->perms == "---p" && before->end == m.start &&
                before->end - before->start == 4096 && m.perms == "rw-p")
                map.stacks += m.rss;
            else if (m.perms == "rw-p" && after && anonymous(*after) && after->perms == "---p" &&
                     after->start == m.end && after->end - m.start == 64ull << 20)
                map.arenas += m.rss;
            else if (m.perms == "rw-p" && m.end - m.start == 64ull << 20 && (m.start & ((64ull << 20) - 1)) == 0)
                map.arenas += m.rss;  // a thread heap grown to its whole reserve
            else
                map.anonymous += m.rss;
        } else if (m.name.find("swrast_dri") != std::string::npos || m.name.find("libLLVM") != std::string::npos ||
                   m.name.find("libgallium") != std::string::npos || m.name.find("_dri.so") != std::string::npos) {
            map.driver += m.rss;
        } else if (m.name.starts_with("/dev/shm") || m.name.starts_with("/memfd:") || m.name.starts_with("/SYSV") ||
                   m.name.find("(deleted)") != std::string::npos) {
            map.shared += m.rss;
        } else if (m.name.find(".so") != std::string::npos) {
            map.libraries += m.rss;
        } else {
            map.files += m.rss;
        }
    }
    return map;
}

}  // namespace quorvel::bench
