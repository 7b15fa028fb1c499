// The window's workers: results collected without waiting, and a body that
// ends by an exception reported instead of vanishing.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/invariant.hpp"
#include "log_capture.hpp"
#include "shell/worker.hpp"

namespace quorvel::app {
namespace {

// Polls up to 5000 times with a sleep of at least 1 ms, so a worker has about five seconds to end
// before the slot is handed on regardless. The loop tests the slot first because finished() needs
// an engaged optional.
template <typename T>
std::optional<T> wait_for(std::optional<Worker<T>>& slot) {
    for (int i = 0; i < 5000 && slot && !slot->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return take_finished(slot);
}

TEST(Worker, TheResultIsTakenOnceItIsReadyAndAMoveOnlyBodyRuns) {
    auto owned = std::make_unique<int>(41);
    // The captured unique_ptr makes the closure impossible to copy, so this compiles only if
    // start_worker moves its body.
    auto worker = start_worker("test-worker", [owned = std::move(owned)] { return *owned + 1; });
    ASSERT_TRUE(worker);
    EXPECT_EQ(wait_for(worker), 42);
    EXPECT_FALSE(worker) << "taking it empties the slot";
}

TEST(Worker, ABodyEndedByAnExceptionGivesNoResultAndIsReported) {
    std::vector<std::string> reports;
    std::mutex reports_mutex;
    // The hook holds references to the two locals above, so it is removed again before they go out
    // of scope.
    set_failure_hook([&](std::string_view message) {
        std::lock_guard lock(reports_mutex);
        reports.emplace_back(message);
    });
    auto broken = start_worker("test-broken", []() -> int { fail_invariant("listing slot held twice"); });
    ASSERT_TRUE(broken);
    EXPECT_EQ(wait_for(broken), std::nullopt);
    set_failure_hook(nullptr);
    ASSERT_EQ(reports.size(), 1u) << "a broken rule reaches the hook as on any thread";
    // The end alone is compared, which lets the hook's message carry a prefix.
    EXPECT_TRUE(reports[0].ends_with("listing slot held twice")) << reports[0];

    // Capturing starts before the worker does, so its line cannot be missed.
    testing::LogCapture log("quorvel_app");
    auto failed = start_worker("test-throws", []() -> int { throw std::runtime_error("disk gone"); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(wait_for(failed), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error the work of thread test-throws ended unexpectedly: disk gone"});
}

}  // namespace
}  // namespace quorvel::app
