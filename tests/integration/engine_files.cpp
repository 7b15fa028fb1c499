// The engine's operations that the window calls change files (the paired
// phones, which another program may hold locked) without waiting for them:
// the snapshot shows the change at once, and the file follows on the
// engine's work thread.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/engine.hpp"
#include "engine_fakes.hpp"
#include "link/paired_store.hpp"
#include "link/unique_fd.hpp"
#include "pairing_folder.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;

class EngineFiles : public testing::PairingFolderTest {
protected:
    std::filesystem::path file() const { return dir() / "paired-phones.json"; }
};

TEST_F(EngineFiles, ForgettingAPhoneNeverWaitsForTheFile) {
    auto store = link::PairedStore::load_file(file());
    store->add(testing::fingerprint_of(1), "Pixel", std::nullopt);
    store->add(testing::fingerprint_of(2), "Galaxy", std::nullopt);
    auto identity = std::make_shared<link::Identity>();
    identity->paired_store = store;
    identity->fingerprint = testing::fingerprint_of(0xC0);
    testing::FakeWorld world;
    Engine engine = testing::make_engine(world, {}, identity);

    // The console holds the file while the user forgets a phone.
    link::UniqueFd console(::open((dir() / "paired-phones.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(console);
    ASSERT_EQ(::flock(console.get(), LOCK_EX), 0);
    // A forget that waits for the file would hang: after a long while the
    // console lets go, which ends the wait and fails the test.
    std::mutex mutex;
    std::condition_variable forgot;
    bool done = false, waited = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (forgot.wait_for(lock, 60s, [&] { return done; })) return;
        waited = true;
        ::flock(console.get(), LOCK_UN);
    });
    const link::PairedPhone galaxy{link::fingerprint_text(testing::fingerprint_of(2)), "Galaxy", std::nullopt};
    engine.forget_phone(galaxy);
    const std::vector<link::PairedPhone> shown = engine.snapshot().paired;
    {
        std::lock_guard lock(mutex);
        done = true;
        forgot.notify_all();
    }
    watchdog.join();
    EXPECT_FALSE(waited) << "forgetting waited for the file";
    const std::vector<link::PairedPhone> pixel_only{
        {link::fingerprint_text(testing::fingerprint_of(1)), "Pixel", std::nullopt}};
    EXPECT_EQ(shown, pixel_only);
    EXPECT_FALSE(engine.flush_saves(0ms)) << "the file was written while the console held it";

    ::flock(console.get(), LOCK_UN);
    ASSERT_TRUE(engine.flush_saves(60s));
    EXPECT_EQ(link::PairedStore::load_file(file())->list(), pixel_only);
    EXPECT_EQ(engine.snapshot().paired, pixel_only);
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace
}  // namespace quorvel::engine
