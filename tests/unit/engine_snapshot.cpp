// The snapshot the user interface takes every frame.

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine_fakes.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;
using testing::make_engine;

TEST(EngineSnapshot, FreshEngine) {
    // The setting alone decides the first target: true starts with LookForPhone, false with
    // Disconnect. The other expectations hold for both.
    for (bool auto_connect : {true, false}) {
        FakeWorld world;
        Settings settings;
        settings.auto_connect = auto_connect;
        Engine engine = make_engine(world, settings);
        const EngineSnapshot s = engine.snapshot();
        EXPECT_EQ(s.camera, VirtualCameraStatus(camera_status::Starting{}));
        EXPECT_EQ(s.target, auto_connect ? ConnectTarget(connect_target::LookForPhone{})
                                         : ConnectTarget(connect_target::Disconnect{}));
        EXPECT_EQ(s.mic_error, std::string("the phone's microphone is not available on this system yet"));
        EXPECT_FALSE(s.session);
        EXPECT_TRUE(std::holds_alternative<pairing_view::None>(s.pairing));
        EXPECT_EQ(s.settings, settings);
    }
}

TEST(EngineSnapshot, PairedListNeedsAnIdentity) {
    FakeWorld world;
    auto identity = testing::memory_identity();
    identity->paired_store->add(testing::fingerprint_of(1), "Pixel", "id-1");
    EXPECT_EQ(make_engine(world, {}, identity).snapshot().paired.size(), 1u);

    // The error takes the place of an identity. The engine is still built and gives snapshots, but
    // has no paired phones to list and keeps the reason behind a fixed opening sentence.
    Engine without = make_engine(world, {}, fail("permission denied"));
    EXPECT_TRUE(without.snapshot().paired.empty());
    EXPECT_EQ(without.identity_error(),
              std::string("Quorvel couldn't set up this computer's encryption key: permission denied"));
}

TEST(EngineSnapshot, SessionView) {
    FakeWorld world;
    Engine engine = make_engine(world);
    // The guard returned by lock() is a temporary that ends with this statement, so the lock is
    // free again before snapshot() runs.
    engine.state().lock()->connecting_to = "Pixel";
    EXPECT_FALSE(engine.snapshot().session);  // connecting is not a session

    const auto peer = *link::SocketAddress::parse("10.0.0.9:7310");
    auto session = std::make_shared<link::Session>(world.clock->now(), nullptr, peer);
    *engine.session_slot().lock() = session;
    auto view = engine.snapshot().session;
    ASSERT_TRUE(view);
    // A session that has heard nothing yet leaves these unset, so the view can tell "not known"
    // from a zero.
    EXPECT_FALSE(view->hello || view->state || view->stream_format || view->audio_format || view->rtt_ms);
    EXPECT_TRUE(view->capabilities.cameras.empty());
    EXPECT_EQ(view->frames_received + view->frames_skipped + view->video_bytes + view->audio_chunks, 0u);
    EXPECT_FALSE(view->skipped_recently);
    EXPECT_EQ(view->peer, peer);

    session->frames_received = 5;
    session->video_bytes = 1234;
    session->info.lock()->round_trip_ms = 12.5;
    // The snapshot is taken again after the session changed; the test does not expect the earlier
    // view to follow.
    view = engine.snapshot().session;
    EXPECT_EQ(view->frames_received, 5u);
    EXPECT_EQ(view->video_bytes, 1234u);
    EXPECT_EQ(view->rtt_ms, 12.5);

    // Recent means less than 30 seconds ago: 29,900 ms still counts and exactly 30,000 ms does
    // not. The negative entry puts the skip five seconds after the clock's present, and that
    // counts as recent too.
    const struct {
        std::chrono::milliseconds ago;
        bool recent;
    } skips[] = {{29'900ms, true}, {30'000ms, false}, {0ms, true}, {-5'000ms, true}};
    for (const auto& skip : skips) {
        *session->last_skip.lock() = world.clock->now() - skip.ago;
        EXPECT_EQ(engine.snapshot().session->skipped_recently, skip.recent) << skip.ago.count();
    }
}

TEST(EngineSnapshot, PairingViews) {
    FakeWorld world;
    Engine engine = make_engine(world);
    engine.new_pairing_offer();
    world.clock->advance(301s);  // past expiry, not yet removed by planning
    const auto qr = std::get<pairing_view::Qr>(engine.snapshot().pairing);
    // The time left stops at zero instead of going negative, though the clock has passed the
    // expiry.
    EXPECT_EQ(qr.time_left, std::chrono::nanoseconds{0});
    EXPECT_TRUE(qr.uri.starts_with("quorvel://pair?v=2&fp="));

    auto pairing = std::make_shared<link::CodePairing>();
    // The state shares the pairing object with the test, so the code published below appears in
    // the next snapshot without touching the engine state again.
    engine.state().lock()->pairing = pairing_state::Code{"Pixel", pairing};
    auto code = std::get<pairing_view::Code>(engine.snapshot().pairing);
    EXPECT_EQ(code.phone_name, "Pixel");
    // The view exists before there is a code to show, so code is optional.
    EXPECT_FALSE(code.state.code);
    pairing->publish(nullptr, "123456");
    pairing->mark_phone_accepted();
    code = std::get<pairing_view::Code>(engine.snapshot().pairing);
    EXPECT_EQ(code.state.code, std::string("123456"));
    EXPECT_TRUE(code.state.phone_accepted);
}

}  // namespace
}  // namespace quorvel::engine
