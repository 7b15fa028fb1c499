#pragma once
// FrameServerTest: a test with a registry and a frame feed of its own
// (temporary XDG_DATA_HOME, private QUORVEL_FEED_NAME, removed afterwards)
// and the frame-server harness's steps at hand: `server_` loads, activates,
// chooses a type, gives an allocator, starts and pulls samples like the
// platform's frame server. Suites using it link quorvel_frame_server.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "frame_server.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

class FrameServerTest : public ::testing::Test {
protected:
    ~FrameServerTest() override { ::shm_unlink(feed_name_.c_str()); }

    static std::string unique_feed_name() {
        static std::atomic<unsigned> count{0};
        return "/QuorvelCamera-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    }

    TempDir dir_;
    ScopedEnv local_{"LOCALAPPDATA", std::nullopt};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.path().string()};
    std::string feed_name_ = unique_feed_name();
    ScopedEnv feed_{"QUORVEL_FEED_NAME", feed_name_};
    frame_server::FrameServer server_;
};

}  // namespace quorvel::testing
