// The engine's operations: the pairing link, settings changes and their
// saves, the virtual camera's state machine, pairing answers and the queries.

// Under AddressSanitizer g++ 12 reports std::function members of <regex>'s
// own automaton as maybe uninitialized, inside the library's templates that
// this file instantiates: a false positive of that compiler in a system
// header, silenced for this file only and only in that build.
#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "core/base64.hpp"
#include "engine/camera_retry.hpp"
#include "engine/connect_plan.hpp"
#include "engine/engine.hpp"
#include "engine/output_setup.hpp"
#include "engine/pairing_link.hpp"
#include "engine/settings_apply.hpp"
#include "engine_fakes.hpp"
#include "eventually.hpp"
#include "file_checks.hpp"
#include "link/connection.hpp"
#include "link/pairing_offer.hpp"
#include "log_capture.hpp"
#include "media/capture/recorder.hpp"
#include "platform/qr_encoder.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>

namespace quorvel::engine {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;
using testing::make_engine;

TEST(EnginePairingLink, FormAndPercentEncoding) {
    // Letters, digits and - _ . ~ stay as they are, and everything else is encoded byte by byte: é
    // is two bytes in UTF-8 and becomes %C3%A9. The third row holds the characters that would
    // otherwise break the link's query apart.
    const struct {
        std::string name;
        std::string encoded;
    } names[] = {
        {"My PC é", "My%20PC%20%C3%A9"},
        {"plain-name_1.2~X", "plain-name_1.2~X"},
        {"a/b?c&d=e%", "a%2Fb%3Fc%26d%3De%25"},
    };
    link::PairingSecret secret{};
    secret.fill(0xAB);
    for (const auto& n : names) {
        EXPECT_EQ(percent_encode(n.name), n.encoded);
        const std::string uri = pairing_link(testing::fingerprint_of(0xC0), secret, n.name);
        // The lengths follow from unpadded base64url at six bits a character: 32 bytes of
        // fingerprint give 43 characters and 16 bytes of secret give 22. The inner replace puts a
        // backslash before . ? + and ~ so that the name is matched literally: 1.2~X becomes
        // 1\.2\~X in the pattern.
        EXPECT_TRUE(std::regex_match(
            uri, std::regex("quorvel://pair\\?v=2&fp=[A-Za-z0-9_-]{43}&s=[A-Za-z0-9_-]{22}&n=" +
                            std::regex_replace(n.encoded, std::regex("[.?+~]"), "\\$&"))))
            << uri;
        // The pattern above accepts any 22 valid characters, so this checks that they are this
        // secret's. The & on both sides makes it the whole field and not a part of another.
        EXPECT_NE(uri.find("&s=" + base64url_encode(secret) + "&"), std::string::npos);
    }
}

TEST(EnginePairingLink, TagIsTheSecretsDigestAndHoldsNoPartOfIt) {
    link::PairingSecret secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0x10 + i);
    // The phone computes the same tag from the secret it scanned, so the
    // value is fixed: the first 8 bytes of SHA-256(secret) in hex.
    const std::string tag = link::pairing_offer_tag(secret);
    EXPECT_EQ(tag, "fc2e2c73072bfa2b");
    // Looks for each pair of neighbouring secret bytes as four hex digits, from 1011 up to 1e1f.
    // The tag is announced on the network, so no run of the secret may show in it.
    for (std::size_t i = 0; i + 2 <= secret.size(); ++i) {
        const std::string pair = fmt::format("{:02x}{:02x}", secret[i], secret[i + 1]);
        EXPECT_EQ(tag.find(pair), std::string::npos) << pair;
    }
    // Flips one bit of the last byte, 0x1f to 0x1e, to show that the tag depends on the secret to
    // its end.
    secret[15] ^= 1;
    EXPECT_NE(link::pairing_offer_tag(secret), tag);
}

TEST(EngineOperations, NewOfferReplacesTheOldAndNeedsAnIdentity) {
    FakeWorld world;
    int draws = 0;
    auto seams = world.seams();
    // Counts up instead of drawing at random: the first secret is all 1s, the second all 2s. Two
    // offers are then sure to differ, and the test gives the same result on each run.
    seams.random_secret = [&draws] {
        link::PairingSecret secret{};
        secret.fill(static_cast<std::uint8_t>(++draws));
        return secret;
    };
    Engine engine = make_engine(world, {}, testing::memory_identity(), seams);
    engine.new_pairing_offer();
    const auto first = std::get<pairing_view::Qr>(engine.snapshot().pairing);
    EXPECT_EQ(first.time_left, std::chrono::nanoseconds(300s));
    EXPECT_TRUE(first.uri.ends_with("&n=My%20PC"));

    world.clock->advance(10s);
    engine.new_pairing_offer();
    const auto second = std::get<pairing_view::Qr>(engine.snapshot().pairing);
    EXPECT_NE(second.uri, first.uri);
    // The new offer gets its own full 300 s. If it had inherited the first one's start, 290 s
    // would be left after the 10 s step.
    EXPECT_EQ(second.time_left, std::chrono::nanoseconds(300s));

    // The link has to carry this computer's fingerprint, so without an identity there is nothing
    // to offer, and the request leaves the pairing state at None instead of failing.
    Engine without = make_engine(world, {}, fail("no config folder to keep this computer's key in"));
    without.new_pairing_offer();
    EXPECT_TRUE(std::holds_alternative<pairing_view::None>(without.snapshot().pairing));
}

TEST(EngineOperations, ALongComputerNameIsCutAtACharacterSoTheLinkFitsAQrCode) {
    FakeWorld world;
    auto seams = world.seams();
    // 400 two-byte characters: percent-encoded, far more than a version-40 symbol holds.
    std::string name;
    for (int i = 0; i < 400; ++i) name += "\xC3\xA9";
    // The name is captured by value, so the callback does not depend on the local variable.
    seams.computer_name = [name] { return name; };
    Engine engine = make_engine(world, {}, testing::memory_identity(), seams);
    engine.new_pairing_offer();
    const auto offer = std::get<pairing_view::Qr>(engine.snapshot().pairing);
    // 63 bytes would split the 32nd character: 31 whole ones remain.
    std::string expected;
    // The limit counts bytes before encoding: 31 characters of two bytes are 62, and one more
    // would make 64. Each byte then takes three characters, so the name fills 186 characters of
    // the link.
    for (int i = 0; i < 31; ++i) expected += "%C3%A9";
    EXPECT_TRUE(offer.uri.ends_with("&n=" + expected)) << offer.uri.size();
    // The length check alone would not show that the cut is short enough, so the finished link is
    // run through the real encoder.
    EXPECT_TRUE(platform::encode_qr(offer.uri));
}

TEST(EngineOperations, CodePairingAnswers) {
    FakeWorld world;
    Engine engine = make_engine(world);
    auto pairing = std::make_shared<link::CodePairing>();
    // The state and the test share one pairing object, so the test can still read the decision
    // after the engine has dropped its share.
    engine.state().lock()->pairing = pairing_state::Code{"Pixel", pairing};

    engine.confirm_codes();
    EXPECT_EQ(pairing->snapshot().decision, link::CodePairing::CodesMatch);
    // Confirming records the answer and leaves the pairing in place. Cancelling, checked below,
    // does both: it records the decision and clears the state.
    EXPECT_TRUE(std::holds_alternative<pairing_state::Code>(engine.state().lock()->pairing));

    // A fresh object is needed, because the first already carries a decision.
    auto second = std::make_shared<link::CodePairing>();
    engine.state().lock()->pairing = pairing_state::Code{"Pixel", second};
    engine.cancel_pairing();
    EXPECT_EQ(second->snapshot().decision, link::CodePairing::Cancelled);
    EXPECT_TRUE(std::holds_alternative<pairing_state::None>(engine.state().lock()->pairing));

    engine.new_pairing_offer();
    engine.confirm_codes();  // a QR offer is no code pairing
    EXPECT_TRUE(std::holds_alternative<pairing_state::Qr>(engine.state().lock()->pairing));
    engine.cancel_pairing();
    EXPECT_TRUE(std::holds_alternative<pairing_state::None>(engine.state().lock()->pairing));
}

TEST(EngineOperations, ApplySettingsTakesOnlyTheSettingsWindowFields) {
    // `rebuild` says whether the edit must mark the video output for rebuilding. Device, size,
    // rate and decoder do; gain, tray and capture folder must not, since they leave the output's
    // form alone.
    struct Case {
        std::string title;
        std::function<void(Settings&)> edit;
        bool rebuild;
    };
    const std::vector<Case> cases = {
        {"microphone gain", [](Settings& s) { s.mic_gain_db = 6.0f; }, false},
        {"tray and captures", [](Settings& s) { s.close_to_tray = false; s.captures_dir = "/tmp/x"; }, false},
        {"device", [](Settings& s) { s.device = "/dev/video3"; }, true},
        {"size", [](Settings& s) { s.width = 1280; s.height = 720; }, true},
        {"rate", [](Settings& s) { s.fps = 60; }, true},
        {"decoder", [](Settings& s) { s.hw_decode = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        FakeWorld world;
        Engine engine = make_engine(world);
        // The Settings window copied the settings, then the engine moved on.
        Settings edited = engine.snapshot().settings;
        c.edit(edited);
        Effects newer;
        newer.brightness = 0.5f;
        engine.set_effects(newer, true);
        engine.remember_phone("Pixel", "id-1");
        // Clears a scene and finishes onboarding behind the window's back. Taking the copy whole
        // would write the earlier values of both over these changes.
        engine.update_settings([](Settings& s) { s.scenes[0].reset(); s.onboarded = true; });
        // The changes above have saved too, so the count is taken here to show that applying adds
        // exactly one save.
        const std::size_t saves_before = world.saver->count();

        engine.apply_settings(edited);

        const Settings now = engine.snapshot().settings;
        // The expectation is built from the edited copy, with the fields the window does not own
        // put back to the engine's values. Comparing whole settings also catches a field that
        // neither side was meant to change.
        Settings expected = edited;
        expected.effects = now.effects;
        expected.last_phone = "Pixel";
        expected.last_phone_id = "id-1";
        expected.scenes = now.scenes;
        expected.onboarded = true;
        EXPECT_EQ(now, expected);
        EXPECT_EQ(now.effects.brightness, 0.5f);
        EXPECT_FALSE(now.scenes[0].has_value());
        EXPECT_EQ(world.saver->count(), saves_before + 1);
        EXPECT_EQ(world.saver->last(), now);
        EXPECT_EQ(engine.state().lock()->output_dirty, c.rebuild);
        EXPECT_EQ(engine.effects()->effects().brightness, 0.5f);  // the live picture is not reverted
    }
}

// The counterpart of the case above, where the engine's own onboarded mark survives a stale copy:
// here the copy brings the mark in, and applying has to take it over without marking the output
// for a rebuild.
TEST(EngineOperations, GuideCompletesOnboardingThroughApply) {
    FakeWorld world;
    Engine engine = make_engine(world);
    Settings copy = engine.snapshot().settings;
    copy.onboarded = true;
    engine.apply_settings(copy);
    EXPECT_TRUE(engine.snapshot().settings.onboarded);
    EXPECT_FALSE(engine.state().lock()->output_dirty);
}

TEST(EngineOperations, EffectsAreSavedAsNormalisedAndOnlyOnCommit) {
    FakeWorld world;
    Engine engine = make_engine(world);
    Effects bright;
    // Out of range on purpose: 5.0 has to be brought down to 1.0 before it is stored, both in
    // memory and in the saved copy.
    bright.brightness = 5.0f;
    engine.set_effects(bright, false);
    EXPECT_EQ(world.saver->count(), 0u);
    // The uncommitted change is already in the in-memory settings, although nothing has been
    // saved. A slider can thus move freely without a file write at each step.
    EXPECT_EQ(engine.snapshot().settings.effects.brightness, 1.0f);

    engine.remember_phone("Pixel", std::nullopt);  // any later save carries them
    ASSERT_EQ(world.saver->count(), 1u);
    EXPECT_EQ(world.saver->last().effects.brightness, 1.0f);

    // A commit saves even though the values equal the ones already stored, so the end of a drag
    // does not depend on a difference being found.
    engine.set_effects(bright, true);
    EXPECT_EQ(world.saver->count(), 2u);
}

TEST(EngineOperations, RememberPhoneSavesOnlyOnChange) {
    FakeWorld world;
    Engine engine = make_engine(world);
    // A change of id alone counts as a change, and so does losing the id: Pixel going from id-2 to
    // none saves once, and repeating that call does not. The six calls make four saves.
    const struct {
        std::string name;
        std::optional<std::string> id;
        bool saves;
    } calls[] = {
        {"Pixel", "id-1", true}, {"Pixel", "id-1", false}, {"Pixel", "id-2", true},
        {"Pixel", std::nullopt, true}, {"Pixel", std::nullopt, false}, {"Galaxy", std::nullopt, true},
    };
    std::size_t saves = 0;
    for (const auto& call : calls) {
        engine.remember_phone(call.name, call.id);
        if (call.saves) ++saves;
        EXPECT_EQ(world.saver->count(), saves) << call.name << " " << call.id.value_or("-");
        EXPECT_EQ(engine.snapshot().settings.last_phone, call.name);
        EXPECT_EQ(engine.snapshot().settings.last_phone_id, call.id);
    }
}

TEST(EngineOperations, SavesAreTicketedInTheOrderOfTheirCopies) {
    FakeWorld world;
    Engine engine = make_engine(world);
    std::vector<std::pair<std::uint64_t, Settings>> seen;
    std::mutex seen_mutex;
    // Keeps each copy with its ticket in the order of arrival. Drawing the ticket and saving are
    // separate calls, so two threads may deliver their saves in another order than they drew them.
    class Recorder final : public SettingsSaver {
    public:
        Recorder(std::vector<std::pair<std::uint64_t, Settings>>& out, std::mutex& m) : out_(out), m_(m) {}
        std::uint64_t ticket() override { return ++next_; }
        void save(std::uint64_t t, const Settings& s) override {
            std::lock_guard lock(m_);
            out_.emplace_back(t, s);
        }

    private:
        std::atomic<std::uint64_t> next_{0};
        std::vector<std::pair<std::uint64_t, Settings>>& out_;
        std::mutex& m_;
    };
    auto seams = world.seams();
    seams.saver = std::make_shared<Recorder>(seen, seen_mutex);
    // The engine is built again so that it uses the recording saver, before either thread starts.
    engine = make_engine(world, {}, testing::memory_identity(), seams);

    // Each thread raises a field of its own, so both values can only grow from one copy to the
    // next. A copy taken before another but given a later ticket would show up as a step back in
    // one of them.
    std::thread gains([&] {
        for (int i = 1; i <= 300; ++i) engine.update_settings([i](Settings& s) { s.mic_gain_db = float(i); });
    });
    std::thread phones([&] {
        // Starting at 1001 keeps all ids at four digits, so comparing them as text gives the same
        // order as comparing the numbers. With 1 to 300, "10" would sort before "9".
        for (int i = 1; i <= 300; ++i) engine.remember_phone("phone", std::to_string(1000 + i));
    });
    gains.join();
    phones.join();
    // Sorted by ticket, because the order of arrival is not what the rule is about. Both threads
    // have been joined, so the list is read without its mutex.
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    float gain = 0;
    std::string id = "0";
    for (const auto& [ticket, s] : seen) {
        // A later ticket always holds a later copy: nothing goes backwards.
        EXPECT_GE(s.mic_gain_db, gain);
        // Copies made before the first phone is remembered hold no id; "0" stands in for it and
        // sorts before "1001".
        EXPECT_GE(s.last_phone_id.value_or("0"), id);
        gain = s.mic_gain_db;
        id = s.last_phone_id.value_or("0");
    }
    // The last ticket must hold the final state, or the settings left on disk would lack the last
    // change.
    EXPECT_EQ(seen.back().second, engine.snapshot().settings);
}

TEST(EngineOperations, VirtualCameraRequestsWithoutAnOutput) {
    FakeWorld world;
    Engine engine = make_engine(world);
    // The state says Ready although no output exists, as it does between the teardown and the
    // set-up of a rebuild. The requests below can then act on nothing but the mark.
    engine.state().lock()->camera = camera_status::Ready{"Quorvel"};

    engine.set_virtual_camera(true);  // ready: nothing to do
    EXPECT_FALSE(engine.state().lock()->camera_stopped);
    engine.set_virtual_camera(false);  // during a rebuild: only the mark
    EXPECT_TRUE(engine.state().lock()->camera_stopped);
    EXPECT_EQ(engine.state().lock()->camera, VirtualCameraStatus(camera_status::Ready{"Quorvel"}));
    // A second stop in a row must leave the mark set and not toggle it.
    engine.set_virtual_camera(false);
    EXPECT_TRUE(engine.state().lock()->camera_stopped);
    // The status still says Ready, yet the start must not be lost.
    engine.set_virtual_camera(true);
    EXPECT_FALSE(engine.state().lock()->camera_stopped);
}

TEST(EngineOperations, OutputSetUpWritesTheCameraStatus) {
    // `registration` is what the fake answers, with nullopt leaving its default. `feed` tells
    // whether the output is created as the camera kind, and `registrations` how often the camera
    // was registered.
    struct Case {
        std::string title;
        bool stopped;
        std::optional<Result<void>> registration;
        VirtualCameraStatus status;
        bool feed;
        int registrations;
    };
    // The refused row shows how a wrapped error reads in full: the context first, then a colon and
    // the cause. The cause therefore appears twice, once inside the context's own words.
    const std::vector<Case> cases = {
        {"registered", false, std::nullopt, camera_status::Ready{"Quorvel"}, true, 1},
        {"refused", false, Result<void>(fail(Error("Access is denied.").wrap("Windows refused the virtual camera: Access is denied."))),
         camera_status::NotSetUp{"Windows refused the virtual camera: Access is denied.: Access is denied."}, false, 1},
        {"stopped by the user", true, std::nullopt, camera_status::Stopped{}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        FakeWorld world;
        world.registration = c.registration;
        int registrations = 0;
        std::optional<media::OutputKind> kind;
        auto seams = world.seams();
        auto registered = seams.register_camera;
        // Wraps the world's own callback, saved one line above, to count the calls while keeping
        // its answer. Calling the seam by its name here would make the lambda call itself.
        seams.register_camera = [&] { ++registrations; return registered(); };
        seams.create_output = [&](const media::OutputKind& k, std::uint32_t, std::uint32_t, std::uint32_t)
            -> Result<std::shared_ptr<media::OutputSink>> {
            kind = k;
            return std::shared_ptr<media::OutputSink>{};
        };
        Engine engine = make_engine(world, {}, testing::memory_identity(), seams);
        engine.state().lock()->camera_stopped = c.stopped;
        // The mark is set both in the shared state and in the pass, so the set-up finds the same
        // answer whichever of the two it reads.
        PassView pass;
        pass.camera_stopped = c.stopped;
        ASSERT_TRUE(build_output(pass, engine));
        EXPECT_EQ(engine.snapshot().camera, c.status);
        // An output is created in all three cases. Without a camera it is of another kind, so a
        // refused or stopped camera does not cost the user the picture.
        ASSERT_TRUE(kind);
        EXPECT_EQ(std::holds_alternative<media::output_kind::WindowsCamera>(*kind), c.feed);
        EXPECT_EQ(registrations, c.registrations);
    }
}

// Another program writing the camera is no reason to lose the preview: the
// output is built without the camera, which is marked in use for the retry.
TEST(EngineOperations, OutputSetUpGoesOnWithoutACameraAnotherProgramWrites) {
    FakeWorld world;
    std::vector<bool> camera_asked;
    auto seams = world.seams();
    seams.create_output = [&](const media::OutputKind& kind, std::uint32_t, std::uint32_t, std::uint32_t)
        -> Result<std::shared_ptr<media::OutputSink>> {
        const bool camera = std::holds_alternative<media::output_kind::WindowsCamera>(kind);
        camera_asked.push_back(camera);
        // The kind InUse has to be recognised through the wrapping, since it is what separates a
        // second try without the camera from giving up.
        if (camera) return fail(Error("the camera is busy", ErrorKind::InUse).wrap("starting the camera"));
        return std::shared_ptr<media::OutputSink>{};
    };
    Engine engine = make_engine(world, {}, testing::memory_identity(), seams);
    ASSERT_TRUE(build_output(PassView{}, engine));
    // Exactly two attempts, first with the camera and then without. The second returns success, so
    // build_output as a whole succeeds.
    EXPECT_EQ(camera_asked, (std::vector<bool>{true, false}));
    EXPECT_EQ(engine.snapshot().camera, VirtualCameraStatus(camera_status::InUse{"starting the camera: the camera is busy"}));
}

TEST(EngineOperations, OutputSetUpRefusesSizesOutOfBoundsBeforeBuilding) {
    FakeWorld world;
    bool built = false;
    auto seams = world.seams();
    seams.create_output = [&](const media::OutputKind&, std::uint32_t, std::uint32_t, std::uint32_t)
        -> Result<std::shared_ptr<media::OutputSink>> {
        built = true;
        return std::shared_ptr<media::OutputSink>{};
    };
    Engine engine = make_engine(world, {}, testing::memory_identity(), seams);
    // Set to a known value first, so the check at the end can show that a refused size leaves the
    // camera status untouched.
    engine.state().lock()->camera = camera_status::Stopped{};
    // The first width still fits 32 bits, whose largest value is 4,294,967,295, so it is refused
    // by the bounds check and not by a wrapped number. The other two rows have a zero height and a
    // zero rate.
    for (auto [w, h, f] : {std::tuple{4'000'000'000u, 1080u, 30u}, {1920u, 0u, 30u}, {1920u, 1080u, 0u}}) {
        PassView pass;
        pass.settings.width = w;
        pass.settings.height = h;
        pass.settings.fps = f;
        auto result = build_output(pass, engine);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), fmt::format("output size {}x{} at {} fps is out of range", w, h, f));
    }
    EXPECT_FALSE(built);
    EXPECT_EQ(engine.snapshot().camera, VirtualCameraStatus(camera_status::Stopped{}));
}

TEST(EngineOperations, CameraRetryActsOnlyOnInUseNotStopped) {
    // One row of six retries: in use and not stopped. The second row matters because a user's stop
    // has to win over a status that still says in use, and the last stands for a status not yet
    // known.
    const struct {
        std::optional<VirtualCameraStatus> status;
        bool stopped;
        bool retries;
    } cases[] = {
        {camera_status::InUse{"busy"}, false, true}, {camera_status::InUse{"busy"}, true, false},
        {camera_status::NotSetUp{"x"}, false, false}, {camera_status::Stopped{}, false, false},
        {camera_status::Ready{"Quorvel"}, false, false}, {std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        Engine engine = make_engine(world);
        {
            // The block releases the lock before the retry round, which reads the same state.
            auto state = engine.state().lock();
            state->camera = c.status;
            state->camera_stopped = c.stopped;
        }
        EXPECT_EQ(camera_retry_round(engine), c.retries);
    }
}

TEST(EngineOperations, ConnectToReplacesTargetAndClearsError) {
    FakeWorld world;
    Engine engine = make_engine(world);
    // An error from an earlier attempt is put in first, so its absence afterwards is the work of
    // connect_to.
    engine.state().lock()->error = "Couldn't reach Pixel.";
    engine.connect_to(connect_target::Phone{"Pixel"});
    EXPECT_EQ(engine.snapshot().target, ConnectTarget(connect_target::Phone{"Pixel"}));
    EXPECT_FALSE(engine.snapshot().error);
}

TEST(EngineOperations, RecordingNeedsASessionWithItsVideoStarted) {
    FakeWorld world;
    testing::TempDir dir;
    Settings settings;
    // Names a folder that does not exist yet, so its later absence proves that neither refused
    // start has created it.
    settings.captures_dir = (dir / "captures").string();
    Engine engine = make_engine(world, settings);
    auto started = engine.start_recording();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full(), "no phone is connected");

    // Has no connection and no video, which is enough to get past the first check and be stopped
    // by the second.
    auto session = std::make_shared<link::Session>(std::chrono::steady_clock::now(), nullptr, link::SocketAddress{});
    *engine.session_slot().lock() = session;
    started = engine.start_recording();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().full(), "the video hasn't started yet");
    EXPECT_FALSE(engine.recorder()->status());
    EXPECT_FALSE(std::filesystem::exists(dir / "captures")) << "nothing is made before the checks pass";
    *engine.session_slot().lock() = nullptr;
}

// A running session over a local socket pair, presenting `fingerprint`.
std::shared_ptr<link::Session> session_with(const link::Fingerprint& fingerprint) {
    // The far end is closed straight away and no handshake is made, so the connection exists as an
    // object but nothing can be sent over it.
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    // Made once and kept for the whole run, since each session takes its SSL object from it.
    static SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // The descriptor and the SSL object pass to owning handles here, so the caller has nothing to
    // close.
    auto connection = std::make_shared<link::Connection>(link::UniqueFd(fds[0]), link::SslHandle(SSL_new(context)),
                                                         fingerprint);
    return std::make_shared<link::Session>(std::chrono::steady_clock::now(), connection, link::SocketAddress{});
}

// Without a session a control is dropped and nothing is reported, a key-frame
// request does nothing and a disconnect changes nothing; with a session on a
// dead connection the same control is reported as not sent.
TEST(EngineOperations, WithoutASessionControlsKeyframesAndDisconnectsDoNothing) {
    FakeWorld world;
    Engine engine = make_engine(world);
    testing::LogCapture log("quorvel_receiver::engine");
    {
        auto state = engine.state().lock();
        // Both fields are set beforehand because a disconnect with nothing to end must not reset
        // the target or wipe the message the user is reading.
        state->target = connect_target::Phone{"Pixel"};
        state->error = "Couldn't reach Pixel.";
    }
    link::Control zoom;
    zoom.zoom = 2.0;
    engine.send_camera_settings(zoom);
    engine.request_keyframe();
    engine.disconnect();
    EXPECT_FALSE(*engine.session_slot().lock());
    EXPECT_EQ(engine.snapshot().target, ConnectTarget(connect_target::Phone{"Pixel"}));
    EXPECT_EQ(engine.snapshot().error, std::string("Couldn't reach Pixel."));

    auto session = session_with(testing::fingerprint_of(1));
    *engine.session_slot().lock() = session;
    // Sent before the settings on the same dead connection: if it logged its failure, the count at
    // the end would be two.
    engine.request_keyframe();  // silent even when it cannot be written
    engine.send_camera_settings(zoom);
    ASSERT_TRUE(testing::eventually(
        [&] { return log.count_containing("could not send settings to the phone: ") == 1; }));
    *engine.session_slot().lock() = nullptr;
    // The capture has been running since before the first calls, so a total of one line covers the
    // calls without a session as well.
    EXPECT_EQ(log.lines().size(), 1u) << "nothing logged without a session, nor for the key-frame request";
}

TEST(EngineOperations, ForgetRewritesTheStoreAndEndsTheSessionThatTrustedIt) {
    const link::Fingerprint forgotten = testing::fingerprint_of(1), other = testing::fingerprint_of(2);
    // The session ends if it is with the forgotten phone, or if that phone is on the network while
    // it is the target, even when another one streams. With the phone away, a session with another
    // phone goes on.
    const struct {
        const char* what;
        std::optional<link::Fingerprint> session;  // the running session's phone
        bool forgotten_listed;                     // discovery lists the forgotten phone
        bool session_ends;
    } cases[] = {
        {"the connected phone, which discovery does not list", forgotten, false, true},
        {"the connected phone, listed", forgotten, true, true},
        {"a phone on the network while another streams", other, true, true},
        {"a phone away while another streams", other, false, false},
        {"a phone away with nobody connected", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const auto file = dir / "paired-phones.json";
        auto identity = std::make_shared<link::Identity>();
        // Two entries, so the test can tell removing one phone from emptying the store: Other has
        // to remain in the file with its missing id intact.
        identity->paired_store = std::make_shared<link::PairedStore>(
            file, std::vector<link::PairedPhone>{{link::fingerprint_text(forgotten), "Desk", "id-1"},
                                                 {link::fingerprint_text(other), "Other", std::nullopt}});
        FakeWorld world;
        Engine engine = make_engine(world, {}, identity);
        // Each case starts with the phone to be forgotten as the target. Whether the target falls
        // back to LookForPhone is checked against the same column as the end of the session.
        engine.connect_to(connect_target::Phone{"Desk"});
        if (c.forgotten_listed) engine.state().lock()->phones = {testing::phone("Desk", "10.0.0.2", 7310, 1)};
        std::shared_ptr<link::Session> session;
        // The test keeps its own share, so it can still ask the connection how it was closed after
        // the engine has let go of the session.
        if (c.session) *engine.session_slot().lock() = session = session_with(*c.session);

        testing::LogCapture log("quorvel_receiver::engine");
        engine.forget_phone({link::fingerprint_text(forgotten), "Desk", "id-1"});

        EXPECT_EQ(log.count_containing("info forgot phone " + link::fingerprint_text(forgotten)), 1u);
        ASSERT_TRUE(engine.flush_saves(std::chrono::seconds(60)));  // the file is the work thread's
        const auto stored = link::parse_paired_phones(testing::read_text(file));
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, (std::vector<link::PairedPhone>{{link::fingerprint_text(other), "Other", std::nullopt}}));
        // The list says which phones are trusted, so the rewritten file has to stay readable and
        // writable for its owner alone.
        EXPECT_EQ(testing::mode_of(file) & 0777, 0600u);
        EXPECT_EQ(engine.snapshot().paired.size(), 1u);
        if (session) {
            // Closed by this side is what is asked. The peer's socket was gone from the start, so
            // a connection that merely fails would prove nothing about the forget.
            EXPECT_EQ(session->connection->closed_locally(), c.session_ends);
        }
        EXPECT_EQ(engine.snapshot().target == ConnectTarget(connect_target::LookForPhone{}), c.session_ends);
    }
}

// The entry is matched by its stored text. If removal needed a parsed fingerprint, a damaged entry
// could never be taken off the list.
TEST(EngineOperations, ForgetRemovesAnEntryWhoseTextDoesNotParseAndNeedsAnIdentity) {
    testing::TempDir dir;
    auto identity = std::make_shared<link::Identity>();
    const std::vector<link::PairedPhone> broken{{"not a fingerprint", "Broken", std::nullopt}};
    std::ofstream(dir / "paired-phones.json") << link::paired_phones_json(broken);
    identity->paired_store = std::make_shared<link::PairedStore>(dir / "paired-phones.json", broken);
    FakeWorld world;
    Engine engine = make_engine(world, {}, identity);
    *engine.session_slot().lock() = session_with(testing::fingerprint_of(3));
    engine.forget_phone({"not a fingerprint", "Broken", std::nullopt});
    EXPECT_TRUE(engine.snapshot().paired.empty());
    ASSERT_TRUE(engine.flush_saves(std::chrono::seconds(60)));
    EXPECT_EQ(testing::read_text(dir / "paired-phones.json"), "[]");
    // The text matches no fingerprint, so there is no session it could have vouched for and the
    // running one has to stay open.
    EXPECT_FALSE(engine.session_slot().lock()->get()->connection->closed_locally());

    // With no identity there is no store either, and the call has to return quietly without
    // touching one.
    Engine without = make_engine(world, {}, std::unexpected(Error("no identity")));
    without.forget_phone({"not a fingerprint", "Broken", std::nullopt});  // nothing to forget from
}

TEST(EngineQueries, PhoneIsPairedAndAutostart) {
    // The fingerprint decides, not the name: the second phone below has the same name and address
    // but another fingerprint, and the third announces none, so neither counts as paired.
    const std::vector<link::PairedPhone> paired = {{link::fingerprint_text(testing::fingerprint_of(1)), "A", {}}};
    EXPECT_TRUE(phone_is_paired(paired, testing::phone("A", "10.0.0.1", 1, 1)));
    EXPECT_FALSE(phone_is_paired(paired, testing::phone("A", "10.0.0.1", 1, 2)));
    EXPECT_FALSE(phone_is_paired(paired, testing::phone("A", "10.0.0.1", 1)));

    testing::TempDir dir;
    // Points the lookup at an empty temporary folder, so the result does not depend on the
    // autostart entries of whoever runs the test.
    testing::ScopedEnv appdata("APPDATA", dir.path().string());
    EXPECT_FALSE(autostart_enabled());
    std::filesystem::create_directories(dir / "autostart" / "quorvel-app.desktop");
    EXPECT_FALSE(autostart_enabled());  // a folder of that name is not the entry
    // The folder has to go before a file of the same name can be written; its parent, autostart,
    // stays and is used again.
    std::filesystem::remove(dir / "autostart" / "quorvel-app.desktop");
    std::ofstream(dir / "autostart" / "quorvel-app.desktop") << "[Desktop Entry]\nExec=/other/program\n";
    // The entry starts another program and still counts: what is asked is whether a regular file
    // of that name exists, not what it says.
    EXPECT_TRUE(autostart_enabled());
}

}  // namespace
}  // namespace quorvel::engine
