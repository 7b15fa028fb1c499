/*
 * Runs a thread's body under a guard that reports a broken internal rule and then returns
 * normally, so that exception does not leave the thread and terminate the process.
 */
#include "core/thread.hpp"

#include <pthread.h>

#include "core/invariant.hpp"

namespace quorvel {

bool run_guarded(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const InvariantBroken& broken) {
        // Other exception types are not caught here and pass on to the caller.
        report_broken_rule(broken);
        return false;
    }
}

std::thread spawn_named(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        // Linux keeps at most 15 characters of a thread name.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run_guarded(body);
    });
}

}  // namespace quorvel
