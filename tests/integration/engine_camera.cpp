// The virtual camera of a real output: started and stopped through the
// engine once an output runs, a start or stop asked for while the output is
// being rebuilt, and the failure texts of the real output builder.

#include <gtest/gtest.h>

#include <gst/gst.h>

#include "engine/camera_retry.hpp"
#include "engine/connection_thread.hpp"
#include "engine/output_setup.hpp"
#include "media/effects/looks.hpp"
#include "media/video/output_sink.hpp"
#include "engine_fakes.hpp"
#include "other_writer.hpp"
#include "private_feed.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace quorvel::engine {
namespace {

constexpr const char* missing_device = "/nonexistent/video99";
constexpr const char* missing_device_text =
    "starting the virtual camera: Element failed to change its state: Cannot identify device "
    "'/nonexistent/video99'.";

// An engine whose outputs are real (system clock, GStreamer) and whose camera
// registration is the test's. `during_build` runs while an output is being
// built, when the engine's output slot is empty.
struct CameraHarness {
    testing::FakeWorld world;
    testing::PrivateFeed feed;
    int registrations = 0;
    std::function<void(Engine&)> during_build;
    std::optional<Engine> engine;

    explicit CameraHarness(media::OutputKind camera = media::output_kind::WindowsCamera{}) {
        static const bool gst_ready = (gst_init(nullptr, nullptr), true);
        (void)gst_ready;
        auto seams = world.seams();
        seams.clock = nullptr;
        seams.camera_kind = std::move(camera);
        seams.register_camera = [this]() -> Result<void> {
            ++registrations;
            return world.registration.value_or(Result<void>{});
        };
        seams.create_output = [this](const media::OutputKind& kind, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t fps) {
            if (during_build) during_build(*engine);
            return media::OutputSink::create(kind, width, height, fps, engine->effects(), engine->preview());
        };
        engine = testing::make_engine(world, small(), testing::memory_identity(), seams);
    }

    static Settings small() {
        Settings s;
        s.width = 320;
        s.height = 180;
        s.auto_connect = false;
        return s;
    }

    // The pass view as the connection thread copies it, the user's mark included.
    PassView pass(bool stopped) {
        engine->state().lock()->camera_stopped = stopped;
        PassView view;
        view.settings = small();
        view.camera_stopped = stopped;
        return view;
    }

    std::optional<VirtualCameraStatus> status() { return engine->state().lock()->camera; }
    bool camera_runs() {
        std::shared_ptr<media::OutputSink> output = *engine->output_slot().lock();
        return output && output->camera().lock()->has_value();
    }
};

TEST(EngineCamera, StartAndStopOnARunningOutput) {
    CameraHarness h;
    ASSERT_TRUE(build_output(h.pass(false), *h.engine));
    EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Ready{"Quorvel"}));
    EXPECT_TRUE(h.camera_runs());
    ASSERT_TRUE(h.feed.wait_frames(1));  // the idle screen reaches the camera

    h.engine->set_virtual_camera(false);
    EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Stopped{}));
    EXPECT_FALSE(h.camera_runs());
    h.engine->set_virtual_camera(false);  // already stopped: nothing to do
    EXPECT_EQ(h.registrations, 1);

    h.engine->set_virtual_camera(true);
    EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Ready{"Quorvel"}));
    EXPECT_TRUE(h.camera_runs());
    EXPECT_EQ(h.registrations, 2);
    h.engine->set_virtual_camera(true);  // ready: no second registration
    EXPECT_EQ(h.registrations, 2);

    // A refused registration leaves the output without a camera and says why.
    h.engine->set_virtual_camera(false);
    h.world.registration = Result<void>(fail("Windows refused the virtual camera: Access is denied."));
    h.engine->set_virtual_camera(true);
    EXPECT_EQ(h.status(),
              VirtualCameraStatus(camera_status::NotSetUp{"Windows refused the virtual camera: Access is denied."}));
    EXPECT_FALSE(h.camera_runs());
}

TEST(EngineCamera, ARegisteredCameraWhosePipelineFailsIsNotSetUpWithTheCause) {
    CameraHarness h(media::output_kind::V4l2{missing_device});
    ASSERT_TRUE(build_output(h.pass(true), *h.engine));
    EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Stopped{}));

    h.engine->set_virtual_camera(true);
    EXPECT_EQ(h.registrations, 1);
    EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::NotSetUp{
                              std::string("could not start the virtual camera: ") + missing_device_text}));
    EXPECT_FALSE(h.camera_runs());
    EXPECT_FALSE(h.engine->state().lock()->camera_stopped);
    ASSERT_TRUE(*h.engine->output_slot().lock());  // the output itself runs on
}

TEST(EngineCamera, AStopOrStartDuringARebuildIsApplied) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop during the rebuild" : "start during the rebuild");
        CameraHarness h;
        ASSERT_TRUE(build_output(h.pass(!stop), *h.engine));
        ASSERT_EQ(h.camera_runs(), stop);

        h.during_build = [stop](Engine& engine) {
            EXPECT_FALSE(*engine.output_slot().lock());
            engine.set_virtual_camera(!stop);
        };
        ASSERT_TRUE(build_output(h.pass(!stop), *h.engine));
        h.during_build = nullptr;
        if (stop) {
            EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Stopped{}));
            EXPECT_FALSE(h.camera_runs());
            // The next start is not taken for one already done.
            h.engine->set_virtual_camera(true);
            EXPECT_TRUE(h.camera_runs());
        } else {
            EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Ready{"Quorvel"}));
            EXPECT_TRUE(h.camera_runs());
            h.engine->set_virtual_camera(false);
            EXPECT_FALSE(h.camera_runs());
        }
    }
}

// Another program writing the camera: the output runs on without it, the
// camera is in use, and the retry round starts it once the other has let go.
TEST(EngineCamera, ACameraAnotherProgramWritesIsInUseUntilItLetsGo) {
    testing::TempDir runtime;
    testing::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
    CameraHarness h;
    testing::OtherWriter other;
    ASSERT_TRUE(other.holds());
    const VirtualCameraStatus in_use =
        camera_status::InUse{"the virtual camera is in use: another program is sending it pictures"};

    ASSERT_TRUE(build_output(h.pass(false), *h.engine));
    EXPECT_EQ(h.status(), in_use);
    EXPECT_FALSE(h.camera_runs());
    ASSERT_TRUE(*h.engine->output_slot().lock());
    EXPECT_TRUE(camera_retry_round(*h.engine));  // still held: in use again
    EXPECT_EQ(h.status(), in_use);
    EXPECT_EQ(h.feed.frames_written(), 0u);

    EXPECT_EQ(other.end(), 0);
    EXPECT_TRUE(camera_retry_round(*h.engine));
    EXPECT_EQ(h.status(), VirtualCameraStatus(camera_status::Ready{"Quorvel"}));
    EXPECT_TRUE(h.camera_runs());
    EXPECT_TRUE(h.feed.wait_frames(1));
}

TEST(EngineCamera, AFailedSetUpShowsTheBuildersWholeText) {
    CameraHarness h(media::output_kind::V4l2{missing_device});
    ConnectionThreadState thread;
    EXPECT_EQ(connection_pass(*h.engine, thread), wait_after_failure);
    const EngineState state = *h.engine->state().lock();
    EXPECT_EQ(state.error, std::string("could not start the virtual camera: ") + missing_device_text);
    EXPECT_FALSE(state.camera);
    EXPECT_FALSE(*h.engine->output_slot().lock());
}

}  // namespace
}  // namespace quorvel::engine
