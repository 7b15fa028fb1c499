#pragma once
// CPU time of a running process, as a whole and thread by thread, read from
// /proc (the benchmarks' own process included, to time one of its threads).

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::bench {

namespace detail {

// utime + stime in seconds from a /proc stat line; nothing when unreadable.
inline std::optional<std::pair<std::string, double>> read_stat(const std::filesystem::path& path) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return std::pair{text.substr(open + 1, close - open - 1),
                     (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

}  // namespace detail

// CPU seconds of a running process, all its threads.
inline double process_cpu_seconds(pid_t pid) {
    const auto stat = detail::read_stat("/proc/" + std::to_string(pid) + "/stat");
    return stat ? stat->second : 0.0;
}

// Each thread of `pid` with its CPU seconds so far, busiest first.
inline std::vector<std::pair<std::string, double>> thread_cpu_seconds(pid_t pid) {
    std::vector<std::pair<std::string, double>> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        if (auto stat = detail::read_stat(task.path() / "stat")) threads.push_back(std::move(*stat));
    std::sort(threads.begin(), threads.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return threads;
}

// CPU seconds so far of the threads of `pid` named `name` (as the kernel
// keeps it, cut to 15 characters), together.
inline double named_thread_cpu_seconds(pid_t pid, const std::string& name) {
    double seconds = 0;
    for (const auto& [thread, used] : thread_cpu_seconds(pid))
        if (thread == name.substr(0, 15)) seconds += used;
    return seconds;
}

}  // namespace quorvel::bench
