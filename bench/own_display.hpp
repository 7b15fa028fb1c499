#pragma once
// Benchmarks of the window need an X server: without one, the benchmark
// program starts itself again under tools/x-server/with-x-server with the same arguments (and,
// when asked, a session bus of its own, so that the tray's check for a
// watcher ends quickly instead of waiting for a bus that is not there).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::bench {

inline std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// True when a display is there; otherwise replaces this process, and
// returns false only if the X server wrapper could not be started.
inline bool ensure_display(int argc, char** argv, bool session_bus) {
    if (std::getenv("DISPLAY") != nullptr) return true;
    std::vector<std::string> args = {QUORVEL_SOURCE_DIR "/tools/x-server/with-x-server"};
    if (session_bus) args.insert(args.end(), {"dbus-run-session", "--"});
    for (int i = 0; i < argc; ++i) args.push_back(i == 0 ? self_path() : argv[i]);
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ::execv(cargv[0], cargv.data());
    std::perror(cargv[0]);
    return false;
}

}  // namespace quorvel::bench
