#pragma once
// A real engine for end-to-end tests: real outputs (GStreamer, the camera
// feed of a private shared-memory name, the preview slot), the real phone
// link against the test phone, the real mDNS browser where a test runs inside
// a private network namespace. Only the camera registration is the test's.
// The connection and discovery loops run on threads the harness stops, so
// every test ends with the engine and its outputs gone.

#include <gst/gst.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "engine/connection_thread.hpp"
#include "engine/discovery_thread.hpp"
#include "engine/engine.hpp"
#include "link/identity.hpp"
#include "media/effects/looks.hpp"
#include "media/video/preview_slot.hpp"
#include "phone_process.hpp"
#include "private_feed.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

using namespace std::chrono_literals;

class EngineHarness {
public:
    explicit EngineHarness(Settings settings = small_settings())
        : appdata_("APPDATA", (home_ / "config").string()),
          localappdata_("LOCALAPPDATA", (home_ / "local").string()),
          settings_(std::move(settings)) {
        static const bool gst_ready = (gst_init(nullptr, nullptr), true);
        (void)gst_ready;
    }
    ~EngineHarness() { stop(); }

    static Settings small_settings() {
        Settings s;
        s.width = 640;
        s.height = 360;
        s.auto_connect = false;
        return s;
    }

    std::filesystem::path identity_dir() const { return home_ / "config" / "Quorvel"; }

    engine::Engine& start(std::shared_ptr<const link::Identity> identity, bool with_discovery = false) {
        engine::EngineSeams seams;
        seams.register_camera = [] { return Result<void>{}; };
        auto effects = std::make_shared<media::EffectsState>(settings_.effects);
        engine_.emplace(settings_, effects, identity, std::move(seams));
        connection_ = std::thread([this] { engine::run_connection_passes(*engine_, [this] { return running_.load(); }); });
        if (with_discovery)
            discovery_ = std::thread([this] { engine::run_discovery(*engine_, [this] { return running_.load(); }); });
        return *engine_;
    }

    void stop() {
        if (!engine_) return;
        running_ = false;
        engine_->connect_to(engine::connect_target::Disconnect{});
        if (connection_.joinable()) connection_.join();
        if (discovery_.joinable()) discovery_.join();
        engine_.reset();
    }

    engine::Engine& engine() { return *engine_; }
    const PrivateFeed& feed() const { return feed_; }

private:
    TempDir home_;
    ScopedEnv appdata_;
    ScopedEnv localappdata_;
    PrivateFeed feed_;
    Settings settings_;
    std::optional<engine::Engine> engine_;
    std::atomic<bool> running_{true};
    std::thread connection_;
    std::thread discovery_;
};

// Fraction of RGBA pixels with a strong colour (the test pattern; the idle
// screen is black with white text).
inline double colourful_share(const media::PreviewFrame& frame) {
    std::size_t strong = 0;
    const std::size_t pixels = frame.width * frame.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto* p = &frame.pixels[i * 4];
        const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        if (hi - lo > 80) ++strong;
    }
    return pixels == 0 ? 0.0 : double(strong) / double(pixels);
}

// The same for an NV12 frame: chroma far from neutral.
inline double colourful_share(const FeedFrame& frame) {
    const std::size_t luma = std::size_t{frame.width} * frame.height;
    std::size_t strong = 0, total = 0;
    for (std::size_t i = luma; i < frame.nv12.size(); ++i, ++total)
        if (std::abs(int(frame.nv12[i]) - 128) > 40) ++strong;
    return total == 0 ? 0.0 : double(strong) / double(total);
}

// Bright luma (the idle screen's text) in an otherwise black frame.
inline bool shows_idle_text(const FeedFrame& frame) {
    const std::size_t luma = std::size_t{frame.width} * frame.height;
    std::size_t bright = 0, black = 0;
    for (std::size_t i = 0; i < luma; ++i) {
        if (frame.nv12[i] > 150) ++bright;
        if (frame.nv12[i] <= 20) ++black;
    }
    return bright > 50 && black > luma * 8 / 10;
}

// Runs this test program again inside a private network namespace with its
// own mDNS daemon, for the one test named; true when this already is the
// inner run. Skips without root.
inline bool inside_private_network(const std::string& test_name, bool& skipped, bool& passed, std::string& output) {
    const char* stage = std::getenv("QUORVEL_NETNS_STAGE");
    if (stage != nullptr && std::string(stage) == "inner") return true;
    skipped = ::geteuid() != 0;
    if (skipped) {
        output = "a private network namespace needs root";
        return false;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    auto child = phone::ChildProcess::start({phone::PhoneProcess::netns_run_path(), "--", self,
                                             "--gtest_filter=" + test_name},
                                            /*merge_stderr=*/true);
    if (!child) {
        output = child.error().full();
        return false;
    }
    ::close(child->stdin_fd());
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0) output.append(chunk, std::size_t(got));
    const int status = child->stop(30s).value_or(-1);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    skipped = code == 77;
    passed = code == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
    return false;
}

// In a test body: runs it inside the namespace and returns from the outer run.
#define QUORVEL_IN_PRIVATE_NETWORK()                                                             \
    do {                                                                                         \
        bool skipped_ = false, passed_ = false;                                                  \
        std::string output_;                                                                     \
        const auto* info_ = ::testing::UnitTest::GetInstance()->current_test_info();             \
        if (!quorvel::testing::inside_private_network(                                           \
                std::string(info_->test_suite_name()) + "." + info_->name(), skipped_, passed_, \
                output_)) {                                                                      \
            if (skipped_) GTEST_SKIP() << output_;                                               \
            EXPECT_TRUE(passed_) << output_;                                                     \
            return;                                                                              \
        }                                                                                        \
    } while (false)

}  // namespace quorvel::testing
