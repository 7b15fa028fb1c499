// The console's camera output as other programs see it: the real quorvel
// binary streams the test phone into the frame feed, and the frame-server
// harness opens the registered camera library as the platform would and pulls
// samples that carry the phone's picture, not the camera's placeholder.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "camera_install.hpp"
#include "child_process.hpp"
#include "console_process.hpp"
#include "frame_server_fixture.hpp"
#include "media/wincam/registration.hpp"
#include "trusted_phone.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

class ConsoleCamera : public FrameServerTest {
protected:
    ScopedEnv roaming_{"APPDATA", (dir_ / "roaming").string()};
    ScopedEnv style_{"QUORVEL_LOG_STYLE", "never"};
    // The writer's lock file goes to the test's own folder.
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
};

TEST_F(ConsoleCamera, TheCameraLibraryServesTheStreamedPicture) {
    // Installed as the install script does it, then registered as the windowed program does.
    ASSERT_TRUE(install_camera(QUORVEL_REGSVR, QUORVEL_CAMERA_LIBRARY));
    ASSERT_TRUE(media::register_virtual_camera());

    auto trusted = start_trusted_phone({"--width", "640", "--height", "360"}, dir_ / "roaming" / "Quorvel");
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto started = ConsoleProcess::start(
        {"--output", "camera", "--size", "1280x720", "--host", "127.0.0.1:" + std::to_string(trusted->process->port())});
    ASSERT_TRUE(started) << started.error().full();
    auto& console = **started;
    ASSERT_TRUE(console.wait_for("decoding h264")) << console.output();

    ASSERT_TRUE(server_.load());
    ASSERT_TRUE(server_.activate());
    ASSERT_TRUE(server_.choose_type(1));
    ASSERT_EQ(server_.width(), 1280u);
    ASSERT_EQ(server_.height(), 720u);
    ASSERT_TRUE(server_.give_allocator());
    ASSERT_TRUE(server_.start());

    // The feed exists once the camera opened it; the program finds it within a second.
    unsigned streamed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (streamed < 10 && std::chrono::steady_clock::now() < deadline) {
        auto sample = server_.pull(nullptr);
        ASSERT_TRUE(sample) << sample.error().full();
        if (sample->written && !frame_server::looks_like_placeholder(sample->picture, 1280, 720)) {
            ++streamed;
            // The phone's colour bars, not the grey idle screen: the chroma plane swings widely.
            const auto chroma = sample->picture.begin() + 1280 * 720;
            const auto [low, high] = std::minmax_element(chroma, sample->picture.end());
            EXPECT_GT(*high - *low, 100);
        }
        std::this_thread::sleep_for(33ms);
    }
    EXPECT_EQ(streamed, 10u) << console.output();
    ASSERT_TRUE(server_.stop());
    ASSERT_TRUE(server_.shut_down());
    console.send_line("quit");
    EXPECT_EQ(console.wait_exit(), 0);
}

// One program writes the camera at a time: a second console asking for the
// camera while the first streams into it says so and ends with status 1,
// instead of making the camera alternate between the two pictures.
TEST_F(ConsoleCamera, ASecondConsoleOnTheCameraSaysItIsInUseAndEnds) {
    auto trusted = start_trusted_phone({"--width", "640", "--height", "360"}, dir_ / "roaming" / "Quorvel");
    ASSERT_TRUE(trusted) << trusted.error().full();
    const std::vector<std::string> arguments{"--output", "camera", "--size", "640x360", "--host",
                                             "127.0.0.1:" + std::to_string(trusted->process->port())};
    auto first = ConsoleProcess::start(arguments);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_TRUE((*first)->wait_for("output ready (640x360)")) << (*first)->output();

    auto second = ConsoleProcess::start(arguments);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_EQ((*second)->wait_exit(), 1);
    EXPECT_NE((*second)->output().find("Error: the virtual camera is in use: another program is sending it pictures"),
              std::string::npos)
        << (*second)->output();

    // The claim goes with the program that held it.
    (*first)->send_line("quit");
    EXPECT_EQ((*first)->wait_exit(), 0);
    auto third = ConsoleProcess::start(arguments);
    ASSERT_TRUE(third) << third.error().full();
    EXPECT_TRUE((*third)->wait_for("output ready (640x360)")) << (*third)->output();
    (*third)->send_line("quit");
    EXPECT_EQ((*third)->wait_exit(), 0);
}

}  // namespace
}  // namespace quorvel::testing
