// The engine's settings saver: the caller hands over a copy and goes on,
// whatever the disk does; the work thread writes the newest copy, in ticket
// order, and a flush waits for what is pending.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/settings_saver.hpp"
#include "engine/work_thread.hpp"
#include "stall.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;

Settings with_gain(float gain) {
    Settings settings;
    settings.mic_gain_db = gain;
    return settings;
}

// A settings file on a disk that stops answering until the test lets it go.
struct StalledDisk {
    testing::Stall stall;
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, float>> written;
    std::atomic<std::uint64_t> next_ticket{0};

    QueuedSettingsSaver saver(std::shared_ptr<WorkThread> work) {
        return QueuedSettingsSaver(
            std::move(work),
            [this](std::uint64_t ticket, const Settings& settings) {
                stall.hold();
                std::lock_guard lock(mutex);
                written.emplace_back(ticket, settings.mic_gain_db);
            },
            [this] { return ++next_ticket; });
    }
    std::vector<std::pair<std::uint64_t, float>> writes() {
        std::lock_guard lock(mutex);
        return written;
    }
};

TEST(SettingsSaver, TheCallerNeverWaitsForAStalledDiskAndTheNewestCopyIsWrittenLast) {
    StalledDisk disk;
    auto work = std::make_shared<WorkThread>("saver");
    QueuedSettingsSaver saver = disk.saver(work);

    const std::uint64_t first = saver.ticket();
    saver.save(first, with_gain(1));
    ASSERT_TRUE(disk.stall.entered(30s));
    EXPECT_NE(disk.stall.thread(), std::this_thread::get_id()) << "the save was written on the caller's thread";

    // While the first write stalls: copies come in with tickets out of
    // order, as two threads that took them would hand them over.
    const std::uint64_t second = saver.ticket();
    const std::uint64_t third = saver.ticket();
    const std::uint64_t fourth = saver.ticket();
    saver.save(third, with_gain(3));
    saver.save(second, with_gain(2));  // older than one handed over: dropped
    saver.save(fourth, with_gain(4));
    EXPECT_FALSE(work->flush(0ms));
    EXPECT_EQ(disk.writes().size(), 0u);

    disk.stall.release();
    ASSERT_TRUE(work->flush(60s));
    EXPECT_EQ(disk.writes(), (std::vector<std::pair<std::uint64_t, float>>{{first, 1.0f}, {fourth, 4.0f}}));

    // After a flush nothing is pending; a later copy is written again.
    const std::uint64_t fifth = saver.ticket();
    saver.save(fifth, with_gain(5));
    ASSERT_TRUE(work->flush(60s));
    EXPECT_EQ(disk.writes().back(), std::make_pair(fifth, 5.0f));
    EXPECT_EQ(disk.writes().size(), 3u);
}

TEST(SettingsSaver, ManyCallersEndWithTheCopyOfTheLastTicket) {
    StalledDisk disk;
    disk.stall.release();
    auto work = std::make_shared<WorkThread>("saver");
    QueuedSettingsSaver saver = disk.saver(work);
    std::mutex order;  // as the engine's state lock: ticket and copy together
    float gain = 0;
    auto change = [&] {
        for (int i = 0; i < 200; ++i) {
            std::uint64_t ticket = 0;
            Settings copy;
            {
                std::lock_guard lock(order);
                gain += 1;
                copy = with_gain(gain);
                ticket = saver.ticket();
            }
            saver.save(ticket, copy);
        }
    };
    std::thread a(change), b(change);
    a.join();
    b.join();
    ASSERT_TRUE(work->flush(60s));
    const auto writes = disk.writes();
    ASSERT_FALSE(writes.empty());
    for (std::size_t i = 1; i < writes.size(); ++i) {
        EXPECT_GT(writes[i].first, writes[i - 1].first);
        EXPECT_GT(writes[i].second, writes[i - 1].second);
    }
    EXPECT_EQ(writes.back(), std::make_pair(std::uint64_t{400}, 400.0f));
}

TEST(SettingsSaver, TheWorkThreadWritesWhatIsLeftBeforeItGoes) {
    StalledDisk disk;
    disk.stall.release();
    {
        auto work = std::make_shared<WorkThread>("saver");
        QueuedSettingsSaver saver = disk.saver(work);
        saver.save(saver.ticket(), with_gain(7));
    }
    EXPECT_EQ(disk.writes(), (std::vector<std::pair<std::uint64_t, float>>{{1, 7.0f}}));
}

}  // namespace
}  // namespace quorvel::engine
