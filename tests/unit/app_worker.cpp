// The window's workers: results collected without waiting, and a body that
// ends by an exception reported instead of vanishing.

#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/invariant.hpp"
#include "shell/worker.hpp"
#include "storage/logging.hpp"

namespace quorvel::app {
namespace {

template <typename T>
std::optional<T> wait_for(std::optional<Worker<T>>& slot) {
    for (int i = 0; i < 5000 && slot && !slot->finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return take_finished(slot);
}

TEST(Worker, TheResultIsTakenOnceItIsReadyAndAMoveOnlyBodyRuns) {
    auto owned = std::make_unique<int>(41);
    auto worker = start_worker("test-worker", [owned = std::move(owned)] { return *owned + 1; });
    ASSERT_TRUE(worker);
    EXPECT_EQ(wait_for(worker), 42);
    EXPECT_FALSE(worker) << "taking it empties the slot";
}

TEST(Worker, ABodyEndedByAnExceptionGivesNoResultAndIsReported) {
    std::vector<std::string> reports;
    std::mutex reports_mutex;
    set_failure_hook([&](std::string_view message) {
        std::lock_guard lock(reports_mutex);
        reports.emplace_back(message);
    });
    auto broken = start_worker("test-broken", []() -> int { fail_invariant("listing slot held twice"); });
    ASSERT_TRUE(broken);
    EXPECT_EQ(wait_for(broken), std::nullopt);
    set_failure_hook(nullptr);
    ASSERT_EQ(reports.size(), 1u) << "a broken rule reaches the hook as on any thread";
    EXPECT_TRUE(reports[0].ends_with("listing slot held twice")) << reports[0];

    auto logger = log_target("quorvel_app");
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
    lines->set_pattern("%v");
    logger->sinks().push_back(lines);
    auto failed = start_worker("test-throws", []() -> int { throw std::runtime_error("disk gone"); });
    ASSERT_TRUE(failed);
    wait_for(failed);
    logger->sinks().pop_back();
    EXPECT_EQ(lines->last_formatted(),
              std::vector<std::string>{"the work of thread test-throws ended unexpectedly: disk gone\n"});
}

}  // namespace
}  // namespace quorvel::app
