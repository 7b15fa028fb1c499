// A receiver killed in the middle of saving must leave each file it owns
// either as it was or complete with the new contents, never mixed or empty.
// A child process saves in a loop and is killed at a random moment; the
// parent then reads what is on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/files.hpp"
#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"
#include "storage/settings.hpp"
#include "storage/settings_file.hpp"
#include "temp_dir.hpp"

namespace quorvel {
namespace {

constexpr int kill_rounds = 30;

// Runs `save_forever` in a child, kills it after a random pause, and hands
// the file's contents to `check` after every kill.
void kill_while_saving(const std::filesystem::path& file, const std::function<void()>& save_forever,
                       const std::set<std::string>& allowed) {
    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_us(0, 20000);

    for (int round = 0; round < kill_rounds; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            save_forever();
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        auto text = read_file(file);
        ASSERT_TRUE(text) << text.error().full();
        ASSERT_TRUE(allowed.contains(*text)) << "round " << round << " left:\n" << *text;
    }
}

class KillSafety : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("APPDATA", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("APPDATA"); }
    testing::TempDir dir;
};

TEST_F(KillSafety, SettingsFileIsAlwaysOldOrNew) {
    Settings plain;
    Settings changed;
    changed.width = 1280;
    changed.height = 720;
    changed.last_phone = std::string(2000, 'p');  // a longer file, more time mid-write
    changed.captures_dir = "/home/ann/Captures";
    save_settings(plain);
    auto path = settings_path().value();

    kill_while_saving(
        path,
        [&] {
            for (std::uint64_t i = 0;; ++i) save_settings(i % 2 ? plain : changed);
        },
        {serialize_settings(plain), serialize_settings(changed)});
}

TEST_F(KillSafety, PairedPhonesFileIsAlwaysOldOrNew) {
    link::Fingerprint phone{};
    phone.fill(7);
    auto store = link::PairedStore::load();
    store->add(phone, std::string(2000, 'n'), "phone-id");
    auto path = store->path().value();
    const std::string with_phone = read_file(path).value();
    const std::string without_phone = link::paired_phones_json({});

    kill_while_saving(
        path,
        [&] {
            for (;;) {
                store->remove(phone);
                store->add(phone, std::string(2000, 'n'), "phone-id");
            }
        },
        {with_phone, without_phone});
}

}  // namespace
}  // namespace quorvel
