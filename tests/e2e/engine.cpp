// The engine end to end: the test phone streams over TLS into the engine's
// real outputs (the camera feed and the preview slot); pairing by code and by
// QR code through the engine's operations; the idle screen without a phone;
// discovery, reconnection and the impostor inside a private network namespace.

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "engine/connection_thread.hpp"
#include "engine/pairing_link.hpp"
#include "engine_fakes.hpp"
#include "engine_harness.hpp"
#include "eventually.hpp"
#include "link/fingerprint.hpp"
#include "link/identity.hpp"
#include "link/pairing_offer.hpp"
#include "trusted_phone.hpp"

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::EngineHarness;
using testing::eventually;

// The parse result is dereferenced without a check, because the text is a fixed host followed by a
// 16-bit port number. Text from elsewhere would need its own check first.
link::SocketAddress loopback(std::uint16_t port) { return *link::SocketAddress::parse("127.0.0.1:" + std::to_string(port)); }

// A preview without a frame yet counts as not colourful, so this can be polled from the moment the
// engine starts. The 0.3 limit lies far above the idle screen, whose share the idle test below
// holds under 0.01.
bool preview_is_colourful(Engine& engine) {
    auto frame = engine.preview()->latest_preview();
    return frame && testing::colourful_share(*frame) > 0.3;
}

// The same test on the camera side. The feed and the preview are separate outputs of the engine,
// so a picture in one does not prove a picture in the other.
bool feed_is_colourful(const testing::PrivateFeed& feed) {
    auto frame = feed.latest();
    return frame && testing::colourful_share(*frame) > 0.3;
}

// A session runs and has handed on video.
bool streams(Engine& engine) {
    // One snapshot serves both checks, so the session tested for presence is the one whose frame
    // count is read.
    auto s = engine.snapshot();
    return s.session && s.session->frames_received > 0;
}

// What discovery lists for a phone on `port` announcing the offer's tag.
link::DiscoveredPhone announcing_offer(std::string name, std::uint16_t port, const PairingOffer& offer) {
    link::DiscoveredPhone phone;
    phone.name = std::move(name);
    phone.address = loopback(port);
    phone.protocol = 2;
    // The entry carries a tag derived from the secret, not the secret itself. A phone can
    // therefore be listed with a matching tag and still fail to pair.
    phone.pair_tag = link::pairing_offer_tag(offer.secret);
    return phone;
}

// After a pairing: nothing left under way, and the phone the only one paired.
void expect_paired_only(const EngineSnapshot& s, const std::string& fingerprint) {
    EXPECT_TRUE(std::holds_alternative<pairing_view::None>(s.pairing));
    // This must be an ASSERT, since the next line reads the first element. Inside a helper it
    // leaves just the helper: the calling test runs on, although it is marked as failed.
    ASSERT_EQ(s.paired.size(), 1u);
    EXPECT_EQ(s.paired[0].fingerprint, fingerprint);
}

// The zoom values the phone reports from its control events, in the order of its event list.
// Controls without a zoom are skipped, so the result can be empty and callers check that before
// calling back().
std::vector<double> control_zooms(phone::PhoneProcess& phone) {
    std::vector<double> zooms;
    for (const auto& event : phone.events()) {
        if (event.name != "control") continue;
        const auto json = nlohmann::json::parse(event.get("json"));
        if (json.contains("zoom")) zooms.push_back(json["zoom"].get<double>());
    }
    return zooms;
}

TEST(EngineEndToEnd, IdleScreenReachesPreviewAndFeed) {
    EngineHarness harness;
    Engine& engine = harness.start(testing::memory_identity());
    ASSERT_TRUE(harness.feed().wait_frames(3));
    // The feed's frames say nothing about the preview, so the preview gets its own wait. Without
    // it the dereferences of the preview below could hit a null pointer.
    ASSERT_TRUE(eventually([&] { return engine.preview()->latest_preview() != nullptr; }));
    const auto feed = harness.feed().latest();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->width, 640u);
    EXPECT_EQ(feed->height, 360u);
    EXPECT_TRUE(testing::shows_idle_text(*feed));
    const auto preview = engine.preview()->latest_preview();
    EXPECT_EQ(preview->width, 640u);
    EXPECT_EQ(preview->height, 360u);
    EXPECT_LT(testing::colourful_share(*preview), 0.01);
    EXPECT_EQ(engine.snapshot().camera, VirtualCameraStatus(camera_status::Ready{"Quorvel"}));
}

TEST(EngineEndToEnd, StreamsFromATypedAddressAndCarriesControlsInOrder) {
    EngineHarness harness;
    auto trusted = testing::start_trusted_phone({}, harness.identity_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto& phone = *trusted->process;
    Engine& engine = harness.start(trusted->identity);
    ASSERT_TRUE(harness.feed().wait_frames(1));  // the idle screen comes first

    engine.connect_to(connect_target::Address{loopback(phone.port())});
    ASSERT_TRUE(eventually([&] { return engine.snapshot().connecting_to.has_value(); }));
    // Session, hello and frame count must hold in the same snapshot. The checks below dereference
    // the session and its hello, which both arrive some time after connect_to.
    ASSERT_TRUE(eventually([&] {
        auto s = engine.snapshot();
        return s.session && s.session->hello && s.session->frames_received > 10;
    }));
    const auto snapshot = engine.snapshot();
    EXPECT_EQ(snapshot.session->hello->name, std::optional<std::string>("Test Phone"));
    EXPECT_EQ(snapshot.connecting_to, std::optional<std::string>("127.0.0.1:" + std::to_string(phone.port())));
    EXPECT_TRUE(std::holds_alternative<pairing_view::Code>(snapshot.pairing));  // ready, unused: it is paired
    EXPECT_FALSE(snapshot.settings.last_phone);  // a typed address is never remembered
    ASSERT_TRUE(eventually([&] { return feed_is_colourful(harness.feed()); }));
    ASSERT_TRUE(eventually([&] { return preview_is_colourful(engine); }));

    // Rising values make the order visible in the phone's list. The checks allow controls to be
    // merged on the way: 1, 7, 20 passes, while 7, 1, 20 fails the sort check and a list ending in
    // 19 never ends the wait.
    for (int i = 1; i <= 20; ++i) {
        link::Control control;
        control.zoom = i;
        engine.send_camera_settings(control);
    }
    engine.request_keyframe();
    ASSERT_TRUE(eventually([&] {
        auto zooms = control_zooms(phone);
        return !zooms.empty() && zooms.back() == 20.0;
    }));
    const auto zooms = control_zooms(phone);
    EXPECT_TRUE(std::is_sorted(zooms.begin(), zooms.end()));
    EXPECT_TRUE(phone.wait_for("keyframe-request", 10s));

    // A new output size rebuilds the output and reconnects.
    Settings smaller = engine.snapshot().settings;
    // Half of 640x360 in each direction, so the shape stays 16:9. The other settings are copied
    // from the snapshot, which leaves the size as the one change applied.
    smaller.width = 320;
    smaller.height = 180;
    engine.apply_settings(smaller);
    // Waiting for the phone to lose its connection first keeps the old session, which already has
    // frames, from satisfying the check that follows.
    ASSERT_TRUE(phone.wait_for("disconnected", 20s));
    ASSERT_TRUE(eventually([&] {
        auto frame = harness.feed().latest();
        auto s = engine.snapshot();
        return frame && frame->width == 320 && s.session && s.session->frames_received > 0;
    }));
    EXPECT_FALSE(engine.snapshot().error);  // a rebuild is no failure

    engine.connect_to(connect_target::Disconnect{});
    ASSERT_TRUE(eventually([&] {
        auto s = engine.snapshot();
        return !s.session && !s.connecting_to;
    }));
    EXPECT_FALSE(engine.snapshot().error);  // the user's own disconnect is no failure
    ASSERT_TRUE(eventually([&] {
        auto frame = harness.feed().latest();
        return frame && testing::shows_idle_text(*frame);
    }));
}

TEST(EngineEndToEnd, PairsByCodeThroughItsOperations) {
    EngineHarness harness;
    // Started directly instead of through start_trusted_phone, so the engine has no pairing for
    // this phone and has to go through the code exchange.
    auto phone = phone::PhoneProcess::start({"--code-answer", "accept"});
    ASSERT_TRUE(phone) << phone.error().full();
    auto identity = link::load_identity_in(harness.identity_dir());
    ASSERT_TRUE(identity) << identity.error().full();
    Engine& engine = harness.start(*identity);

    engine.connect_to(connect_target::Address{loopback((*phone)->port())});
    // Both parts are needed: the code to compare with the phone's, and the phone's acceptance, so
    // that the user's confirmation is the one step left when the session is checked below.
    ASSERT_TRUE(eventually([&] {
        auto s = engine.snapshot();
        auto* code = std::get_if<pairing_view::Code>(&s.pairing);
        return code && code->state.code && code->state.phone_accepted;
    }));
    const auto shown = std::get<pairing_view::Code>(engine.snapshot().pairing).state.code;
    auto phone_code = (*phone)->wait_for("pair-code", 10s);
    ASSERT_TRUE(phone_code);
    EXPECT_EQ(phone_code->get("code"), *shown);
    EXPECT_FALSE(engine.snapshot().session);  // nothing runs before the user agrees

    engine.confirm_codes();
    ASSERT_TRUE(eventually([&] { return streams(engine); }));
    expect_paired_only(engine.snapshot(), (*phone)->fingerprint());
}

TEST(EngineEndToEnd, PairsByQrCodeThroughItsOperations) {
    EngineHarness harness;
    auto identity = link::load_identity_in(harness.identity_dir());
    ASSERT_TRUE(identity) << identity.error().full();
    Engine& engine = harness.start(*identity);
    engine.new_pairing_offer();
    // The offer is copied while the state is locked; the temporary lock lives until the end of
    // this statement. The phone is started afterwards because it needs the secret from this copy.
    PairingOffer offer = std::get<pairing_state::Qr>(engine.state().lock()->pairing).offer;

    auto phone = phone::PhoneProcess::start({"--pair-secret", base64url_encode(offer.secret)});
    ASSERT_TRUE(phone) << phone.error().full();
    // The engine was started without asking for discovery, so the test fills in the phone list
    // itself. No connect_to follows: the entry's matching tag is what sets off the pairing.
    engine.state().lock()->phones = {announcing_offer("Test Phone", (*phone)->port(), offer)};

    ASSERT_TRUE(eventually([&] { return streams(engine); }));
    const auto s = engine.snapshot();
    expect_paired_only(s, (*phone)->fingerprint());
    EXPECT_EQ(s.target, ConnectTarget(connect_target::Disconnect{}));  // the offer chose the phone
}

TEST(EngineEndToEnd, QrAnswerWithAWrongSecretKeepsTheOffer) {
    EngineHarness harness;
    auto identity = link::load_identity_in(harness.identity_dir());
    ASSERT_TRUE(identity) << identity.error().full();
    Engine& engine = harness.start(*identity);
    engine.new_pairing_offer();
    PairingOffer offer = std::get<pairing_state::Qr>(engine.state().lock()->pairing).offer;

    // The phone gets a different secret from the offer's, while its list entry below carries the
    // offer's own tag. The engine therefore picks it as a match, and the pairing fails on the
    // secret.
    link::PairingSecret wrong{};
    wrong.fill(0x42);
    auto phone = phone::PhoneProcess::start({"--pair-secret", base64url_encode(wrong)});
    ASSERT_TRUE(phone) << phone.error().full();
    // The public tag, copied.
    engine.state().lock()->phones = {announcing_offer("Copycat", (*phone)->port(), offer)};

    ASSERT_TRUE((*phone)->wait_for("pair-result", 20s));
    ASSERT_TRUE(eventually([&] { return engine.snapshot().error.has_value(); }));
    const auto s = engine.snapshot();
    ASSERT_TRUE(std::holds_alternative<pairing_view::Qr>(s.pairing));
    // The same uri shows that the first offer survived, rather than being replaced by a fresh one
    // after the failure.
    EXPECT_EQ(std::get<pairing_view::Qr>(s.pairing).uri, offer.uri);
    EXPECT_TRUE(s.paired.empty());
    EXPECT_TRUE(s.phones.empty());  // held back like an unreachable phone
}

TEST(EngineEndToEnd, FindsThePhoneAndReconnectsAfterADrop) {
    QUORVEL_IN_PRIVATE_NETWORK();
    EngineHarness harness;
    auto trusted = testing::start_trusted_phone({"--announce", "--fault", "drop", "--fault-after", "45"},
                                                harness.identity_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto& phone = *trusted->process;
    ASSERT_TRUE(phone.wait_for("announced", 15s));
    Engine& engine = harness.start(trusted->identity, /*with_discovery=*/true);
    ASSERT_TRUE(eventually([&] { return engine.snapshot().phones.size() == 1; }));
    EXPECT_EQ(engine.snapshot().phones[0].name, "Test Phone");

    engine.connect_to(connect_target::LookForPhone{});
    ASSERT_TRUE(phone.wait_for("connected", 20s));
    // The picture has to reach the feed before the drop, so that the disconnect below ends a
    // running stream and not a failed attempt.
    ASSERT_TRUE(eventually([&] { return feed_is_colourful(harness.feed()); }));
    ASSERT_TRUE(phone.wait_for("disconnected", 20s));
    // Held back for a while after the drop, then connected again.
    ASSERT_TRUE(phone.wait_for("connected", 30s));
    ASSERT_TRUE(eventually([&] { return streams(engine); }));
    const auto s = engine.snapshot();
    EXPECT_FALSE(s.error);  // looking for a phone shows no text for a drop
    // A phone found by looking is remembered by name, unlike the typed address in the test above.
    EXPECT_EQ(s.settings.last_phone, std::optional<std::string>("Test Phone"));
}

TEST(EngineEndToEnd, AnImpostorOfAPairedPhoneGetsNoSession) {
    QUORVEL_IN_PRIVATE_NETWORK();
    EngineHarness harness;
    auto identity = link::load_identity_in(harness.identity_dir());
    ASSERT_TRUE(identity) << identity.error().full();
    // This fingerprint goes into the store as the paired phone's. The process started below
    // announces it but has a different one of its own, which comes to light once the engine
    // connects.
    const link::Fingerprint paired = testing::fingerprint_of(0x5A);
    (*identity)->paired_store->add(paired, "Real Phone", std::nullopt);
    auto phone = phone::PhoneProcess::start(
        {"--announce", "--name", "Real Phone", "--announce-fp", link::fingerprint_text(paired)});
    ASSERT_TRUE(phone) << phone.error().full();
    ASSERT_TRUE((*phone)->wait_for("announced", 15s));

    Engine& engine = harness.start(*identity, /*with_discovery=*/true);
    engine.connect_to(connect_target::LookForPhone{});
    ASSERT_TRUE((*phone)->wait_for("connected", 20s));  // the announcement is believed as a hint
    // Gathered over all the polls, because a session that opened and closed again would be gone
    // from the snapshot that ends the wait.
    bool had_session = false;
    ASSERT_TRUE(eventually([&] {
        auto s = engine.snapshot();
        had_session = had_session || s.session.has_value();
        return s.error.has_value();
    }));
    EXPECT_FALSE(had_session);
    EXPECT_EQ(engine.snapshot().error, not_paired_text("Real Phone"));
    EXPECT_FALSE((*phone)->wait_for("hello", 1s));  // the receiver never greeted it
    // The refused phone was not added to the store under its own fingerprint.
    EXPECT_EQ((*identity)->paired_store->list().size(), 1u);
}

}  // namespace
}  // namespace quorvel::engine
