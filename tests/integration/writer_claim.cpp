// One program at a time writes the frame feed: a second is refused while the
// first holds its claim, and the claim's file goes with the last claim.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gst/gst.h>

#include "media/video/camera_output.hpp"
#include "media/video/output_kind.hpp"
#include "media/wincam/writer_claim.hpp"
#include "other_writer.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::media {
namespace {

class WriterClaim : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    static std::string unique_feed() {
        static std::atomic<int> counter{0};
        return "/quorvel-test-claim-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }

    testing::TempDir runtime_;
    testing::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    std::string feed_ = unique_feed();
    testing::ScopedEnv feed_env_{"QUORVEL_FEED_NAME", feed_};
    std::filesystem::path file_ = runtime_ / (feed_.substr(1) + ".writer");
};

TEST_F(WriterClaim, AnotherProgramIsRefusedUntilItLetsGo) {
    for (bool tidy : {true, false}) {
        SCOPED_TRACE(tidy ? "it lets go" : "it is killed");
        testing::OtherWriter other(tidy);
        ASSERT_TRUE(other.holds());
        auto refused = FeedWriterClaim::take();
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(ErrorKind::InUse));
        EXPECT_EQ(refused.error().full(), "the virtual camera is in use: another program is sending it pictures");
        // The camera output of this program is refused the same way; other outputs are not.
        auto camera = CameraOutput::create(output_kind::WindowsCamera{}, 640, 360, 30);
        ASSERT_FALSE(camera);
        EXPECT_TRUE(camera.error().is(ErrorKind::InUse));
        EXPECT_TRUE(CameraOutput::create(output_kind::Off{}, 640, 360, 30));

        EXPECT_EQ(other.end(), 0);
        EXPECT_EQ(std::filesystem::exists(file_), !tidy);  // a killed program leaves its file, unlocked
        auto taken = FeedWriterClaim::take();
        ASSERT_TRUE(taken) << taken.error().full();
    }
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(WriterClaim, OutputsOfOneProgramShareItAndTheLastOneRemovesItsFile) {
    auto first = CameraOutput::create(output_kind::WindowsCamera{}, 640, 360, 30);
    ASSERT_TRUE(first) << first.error().full();
    // Its outputs may overlap while one is torn down.
    auto second = CameraOutput::create(output_kind::WindowsCamera{}, 640, 360, 30);
    ASSERT_TRUE(second) << second.error().full();
    EXPECT_TRUE(std::filesystem::exists(file_));
    first->reset();
    EXPECT_TRUE(std::filesystem::exists(file_));
    {
        // Still this program's: another is refused.
        int fd = open(file_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    }
    second->reset();
    EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
}  // namespace quorvel::media
