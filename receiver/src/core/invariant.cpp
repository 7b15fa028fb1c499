#include "core/invariant.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

namespace quorvel {
namespace {

std::mutex hook_mutex;

void write_report(std::string_view message) {
    std::fprintf(stderr, "internal error: a broken rule stopped a thread:\n%.*s\n",
                 static_cast<int>(message.size()), message.data());
}

FailureHook& current_hook() {
    static FailureHook hook = write_report;
    return hook;
}

}  // namespace

void fail_invariant(std::string_view message) { throw InvariantBroken(std::string(message)); }

FailureHook set_failure_hook(FailureHook hook) {
    std::lock_guard lock(hook_mutex);
    return std::exchange(current_hook(), hook ? std::move(hook) : FailureHook(write_report));
}

void report_broken_rule(std::string_view message) {
    FailureHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = current_hook();
    }
    hook(message);
}

}  // namespace quorvel
