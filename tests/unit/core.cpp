/*
 * Exercises the basic tools the rest of the program builds on: errors with context, a mutex that
 * remembers a failed change, a one-value mailbox, named threads, termination signals, base64 and a
 * clock moved by hand. The tests build their own objects and do not depend on each other's
 * results. Two of them touch state of the whole process: the thread test installs a failure hook
 * and removes it again, and the termination test changes how signals are delivered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/invariant.hpp"
#include "core/mailbox.hpp"
#include "core/mutex.hpp"
#include "core/termination.hpp"
#include "core/thread.hpp"

namespace quorvel {
namespace {

// Only empty text becomes an Error. std::stoi throws on text without a number, so the tests pass
// digits or nothing.
Result<int> parse_port(const std::string& text) {
    if (text.empty()) return fail("empty port");
    return std::stoi(text);
}

TEST(Error, ContextChainsAndKeepsKinds) {
    Result<int> ok = parse_port("7310").context("reading {}", "x");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 7310);

    // message() gives the outermost context alone, full() joins all layers from the outside in,
    // and root_message() gives the innermost one.
    Result<int> bad = parse_port("").context("connecting to {}", "phone.local");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "connecting to phone.local");
    EXPECT_EQ(bad.error().full(), "connecting to phone.local: empty port");
    EXPECT_EQ(bad.error().root_message(), "empty port");
    EXPECT_EQ(fmt::format("{}", bad.error()), "connecting to phone.local: empty port");

    // is() searches the whole chain, so a caller still recognises a failed pairing under added
    // context. own_kind() looks at the outer layer only, which wrap() leaves as Other.
    Error refused = Error("the phone refused", ErrorKind::PairingFailed).wrap("pairing with Pixel failed");
    EXPECT_TRUE(refused.is(ErrorKind::PairingFailed));
    EXPECT_FALSE(refused.is(ErrorKind::NotPaired));
    EXPECT_EQ(refused.own_kind(), ErrorKind::Other);
}

TEST(Mutex, GuardGivesAccessAndPoisonsOnException) {
    Mutex<std::vector<int>> values;
    values.lock()->push_back(1);
    EXPECT_EQ(values.lock()->size(), 1u);
    EXPECT_FALSE(values.is_poisoned());

    try {
        // The guard is destroyed while the exception unwinds, and that marks the mutex as
        // poisoned. The half-finished change stays: the 2 is still in the vector, which is why a
        // normal lock() refuses from then on.
        auto guard = values.lock();
        guard->push_back(2);
        throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(values.is_poisoned());
    EXPECT_THROW((void)values.lock(), InvariantBroken);
    EXPECT_EQ(values.lock_ignore_poison()->size(), 2u);
}

TEST(Mutex, TryLockFailsWhileHeld) {
    Mutex<int> value(5);
    auto guard = value.lock();
    // Another thread has to try, because trying a standard mutex that the same thread already
    // holds is undefined.
    std::thread other([&] { EXPECT_FALSE(value.try_lock().has_value()); });
    other.join();
}

// put() returns true when it replaced a value nobody had taken: 2 overwrites 1, so 1 is never
// seen.
TEST(Mailbox, KeepsOnlyTheNewestValue) {
    Mailbox<int> box;
    EXPECT_FALSE(box.put(1));
    EXPECT_TRUE(box.put(2));
    EXPECT_EQ(box.take(), 2);
    EXPECT_EQ(box.take(), std::nullopt);
    EXPECT_EQ(box.wait_take(std::chrono::milliseconds(1)), std::nullopt);

    std::thread producer([&] { box.put(7); });
    // The value may arrive before or during the wait; five seconds is only the upper limit.
    EXPECT_EQ(box.wait_take(std::chrono::seconds(5)), 7);
    producer.join();
}

TEST(Thread, BrokenRuleEndsOnlyThatThreadAndIsReported) {
    std::vector<std::string> reports;
    std::mutex reports_mutex;
    // The hook refers to local variables, so it must be removed before they go out of scope, and
    // only after the thread that may call it has been joined.
    set_failure_hook([&](std::string_view message) {
        std::lock_guard lock(reports_mutex);
        reports.emplace_back(message);
    });
    std::atomic<bool> after{false};
    // Filled in on the same source line as the failing call, so both have the same line number.
    // Splitting that line would break the comparison below.
    std::source_location where;
    std::thread t = spawn_named("test-worker", [&] {
        where = std::source_location::current(); fail_invariant("session slot held twice");
        after = true;
    });
    t.join();
    set_failure_hook(nullptr);
    EXPECT_FALSE(after);
    ASSERT_EQ(reports.size(), 1u);
    // The place of the broken rule, as the compiler names the file, then its text.
    const std::string place = fmt::format("a broken rule stopped a thread at {}:{}:", where.file_name(), where.line());
    EXPECT_TRUE(std::string_view(where.file_name()).ends_with("tests/unit/core.cpp")) << where.file_name();
    ASSERT_TRUE(reports[0].starts_with(place)) << reports[0];
    const std::string rest = reports[0].substr(place.size());
    // The rest begins with the column, and std::stoul stops at the colon after it. The failing
    // call stands further right on the line, so its column is larger.
    EXPECT_GT(std::stoul(rest), where.column()) << reports[0];
    EXPECT_TRUE(rest.ends_with(":\nsession slot held twice")) << reports[0];

    std::string name;
    std::thread named = spawn_named("a-rather-long-thread-name", [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
    });
    named.join();
    // Linux allows 15 characters and a terminating zero for a thread name, so the longer name is
    // cut to fit.
    EXPECT_EQ(name, "a-rather-long-t");
}

// A library's worker thread that started before anything blocked the signal:
// the kernel may hand it a process-wide SIGTERM, which must still reach the
// waiting thread instead of ending the process.
TEST(Termination, SignalsReachTheWaiterWhicheverThreadTakesThem) {
    // Threads inherit the signal mask when they are created. This one starts before the signals
    // are caught and stays alive until released, so it can still receive them.
    std::promise<void> release;
    std::thread early_worker([done = release.get_future()] { done.wait(); });

    ASSERT_TRUE(catch_termination_signals().has_value());
    // A second call must succeed as well.
    ASSERT_TRUE(catch_termination_signals().has_value());

    std::promise<int> first, second, third;
    std::thread waiter([&] {
        first.set_value(wait_for_termination());
        second.set_value(wait_for_termination());
        third.set_value(wait_for_termination());
    });
    // Aimed directly at the early thread, the one that does not block the signal. Each result is
    // awaited before the next signal is sent, which keeps the order fixed.
    pthread_kill(early_worker.native_handle(), SIGTERM);
    EXPECT_EQ(first.get_future().get(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    EXPECT_EQ(second.get_future().get(), SIGINT);
    wake_termination_waiter();
    // 0 is no signal's number, so it tells a plain wake-up from a real signal.
    EXPECT_EQ(third.get_future().get(), 0);

    waiter.join();
    release.set_value();
    early_worker.join();
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesBothAlphabets) {
    struct Case { std::string_view in, standard, url; };
    // "f" is 01100110: its first six bits give 25, "Z", and the other two, filled up with zeros,
    // give 32, "g". The last case yields 62 and 63, the two values where the alphabets differ.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(bytes(c.in)), c.standard);
        EXPECT_EQ(base64url_encode(bytes(c.in)), c.url);
        EXPECT_EQ(base64_decode(c.standard), bytes(c.in));
        EXPECT_EQ(base64url_decode(c.url), bytes(c.in));
    }
}

TEST(Base64, RefusesMalformedText) {
    // Padding must be present and complete, and leftover bits must be zero: "Zh==" would decode to
    // the same byte as "Zg==". The URL form below refuses padding instead.
    for (std::string_view bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v!", "-_8="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    for (std::string_view bad : {"Zg==", "Z", "Zh", "+/8", "Zm9 v"})
        EXPECT_FALSE(base64url_decode(bad).has_value()) << bad;
}

// Sleeping returns at once and moves both clocks: 1000 s plus 800 ms gives 1000800 ms.
TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
    auto start = clock.now();
    clock.sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(clock.now_utc().time_since_epoch(), std::chrono::milliseconds(1000800));
}

}  // namespace
}  // namespace quorvel
