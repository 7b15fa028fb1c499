#pragma once
// Where another thread of this process is: a thread's system call, read from
// /proc, tells a test that the thread is blocked in it (a flock waiting for a
// lock someone else holds) without guessing at how long that takes.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "eventually.hpp"

namespace quorvel::testing {

inline pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether thread `tid` of this process is inside system call `number` now.
inline bool in_system_call(pid_t tid, long number) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    return static_cast<bool>(file >> first) && first == std::to_string(number);
}

// Waits (up to eventually's deadline) until thread `tid` is inside `number`.
inline bool blocked_in(pid_t tid, long number) {
    return eventually([&] { return in_system_call(tid, number); });
}

}  // namespace quorvel::testing
