/*
 * Throws broken rules as exceptions and turns a caught one into text for the process-wide failure
 * hook. hook_mutex guards that hook, which is swapped and copied under the lock but called outside
 * it.
 */
#include "core/invariant.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace quorvel {
namespace {

std::mutex hook_mutex;

void write_report(std::string_view description) {
    std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(description.size()), description.data());
}

// Callers hold hook_mutex. The static is built on first use, so a report made during static
// initialisation still finds a usable hook.
FailureHook& current_hook() {
    static FailureHook hook = write_report;
    return hook;
}

}  // namespace

void fail_invariant(std::string_view message, std::source_location where) {
    throw InvariantBroken(std::string(message), where);
}

std::string describe_broken_rule(const InvariantBroken& broken) {
    const std::source_location& where = broken.where();
    std::string text = fmt::format("a broken rule stopped a thread at {}:{}:{}:", where.file_name(), where.line(),
                                   where.column());
    if (const std::string_view message = broken.what(); !message.empty()) {
        text += '\n';
        text += message;
    }
    return text;
}

FailureHook set_failure_hook(FailureHook hook) {
    std::lock_guard lock(hook_mutex);
    return std::exchange(current_hook(), hook ? std::move(hook) : FailureHook(write_report));
}

void report_broken_rule(const InvariantBroken& broken) {
    // Calling a copy without the lock lets a hook call set_failure_hook without deadlocking, and
    // keeps the hook alive if another thread replaces it meanwhile.
    FailureHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = current_hook();
    }
    hook(describe_broken_rule(broken));
}

}  // namespace quorvel
