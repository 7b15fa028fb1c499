// The rules of the pairing, guide, settings and licences screens, as the
// screens compute them each frame: which phones can pair by code, the
// countdown, the code's grouping and state line, the guide's offer and
// onboarding rules, the Settings window's dirty and warning tests, the
// paired list's order and the notices' lines and visible rows.

#include <gtest/gtest.h>

#include <thread>

#include "engine/connection_thread.hpp"
#include "engine_fakes.hpp"
#include "link/pairing_offer.hpp"
#include "screens/code_dialog.hpp"
#include "screens/guide.hpp"
#include "screens/notices.hpp"
#include "screens/pair_dialog.hpp"
#include "screens/paired_list.hpp"
#include "screens/settings_window.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::phone;

// Records the pairing and settings operations a screen asks for.
class RecordingEngine final : public engine::EngineApi {
public:
    std::vector<std::string> ops;
    engine::EngineSnapshot state;
    engine::EngineSnapshot snapshot() const override { return state; }
    void connect_to(engine::ConnectTarget) override { ops.push_back("connect_to"); }
    void disconnect() override {}
    void send_camera_settings(link::Control) override {}
    void request_keyframe() override {}
    void set_effects(const Effects&, bool) override {}
    void apply_settings(const Settings& s) override {
        ops.push_back("apply_settings");
        state.settings = s;
    }
    void update_settings(const std::function<void(Settings&)>& change) override {
        ops.push_back("update_settings");
        change(state.settings);
    }
    void forget_phone(const link::PairedPhone&) override {}
    void remember_phone(std::string, std::optional<std::string>) override {}
    void new_pairing_offer() override { ops.push_back("new_pairing_offer"); }
    void cancel_pairing() override { ops.push_back("cancel_pairing"); }
    void confirm_codes() override {}
    void set_virtual_camera(bool) override {}
    Result<void> start_recording() override { return {}; }
    std::shared_ptr<media::PreviewSlot> preview() const override { return nullptr; }
    std::shared_ptr<media::Recorder> recorder() const override { return nullptr; }
    std::shared_ptr<link::PairedStore> paired_store() const override { return nullptr; }
};

TEST(PairDialogModel, CandidatesAreUnpairedProtocolTwoPhonesInListOrder) {
    engine::EngineSnapshot snapshot;
    snapshot.paired = {{link::fingerprint_text(testing::fingerprint_of(1)), "Paired", std::nullopt}};
    snapshot.phones = {
        phone("Alpha", "10.0.0.1", 1, 9),                  // unpaired
        phone("Beta", "10.0.0.2", 1, 1),                   // paired
        phone("Gamma", "10.0.0.3", 1),                     // no fingerprint: counts as unpaired
        phone("Delta", "10.0.0.4", 1, std::nullopt, 1),    // old app
        phone("Epsilon", "10.0.0.5", 1, 8, 3),             // newer protocol
        phone("Zeta", "10.0.0.6", 1, 7),
    };
    EXPECT_EQ(code_pairing_candidates(snapshot), (std::vector<std::string>{"Alpha", "Gamma", "Zeta"}));
    snapshot.phones = {phone("Beta", "10.0.0.2", 1, 1), phone("Delta", "10.0.0.4", 1, std::nullopt, 1)};
    EXPECT_TRUE(code_pairing_candidates(snapshot).empty());
}

TEST(PairDialogModel, CountdownDropsFractionsAndExpiryIsExactlyZero) {
    const struct {
        std::chrono::nanoseconds left;
        bool shown;
        const char* text;
    } cases[] = {
        {300s, true, "5:00"},
        {299980ms, true, "4:59"},
        {61s, true, "1:01"},
        {59999ms, true, "0:59"},
        {400ms, true, "0:00"},
        {1ns, true, "0:00"},
        {0ns, false, "0:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_time_left(c.left), c.shown) << c.text;
        EXPECT_EQ(countdown_text(c.left), c.text);
    }
}

TEST(CodeDialogModel, CodeGroupingAndStateLine) {
    EXPECT_EQ(grouped_code(std::string("012345")), "012 345");
    EXPECT_EQ(grouped_code(std::string("000000")), "000 000");
    EXPECT_EQ(grouped_code(std::string("12345")), "12345");
    EXPECT_EQ(grouped_code(std::string("1234567")), "1234567");
    EXPECT_EQ(grouped_code(std::nullopt), "");

    using link::CodePairing;
    const struct {
        bool accepted;
        std::uint8_t decision;
        CodeStateLine line;
        bool waiting;
    } cases[] = {
        {false, CodePairing::Undecided, CodeStateLine::Instructions, false},
        {false, CodePairing::CodesMatch, CodeStateLine::TapPairOnPhone, true},
        {true, CodePairing::Undecided, CodeStateLine::PhoneSaidYes, false},
        {true, CodePairing::CodesMatch, CodeStateLine::PhoneSaidYes, false},
        {false, CodePairing::Cancelled, CodeStateLine::Instructions, false},
    };
    for (const auto& c : cases) {
        CodePairing::Snapshot state;
        state.code = "123456";
        state.phone_accepted = c.accepted;
        state.decision = c.decision;
        EXPECT_EQ(code_state_line(state), c.line) << c.accepted << int(c.decision);
        EXPECT_EQ(waiting_for_phone(state), c.waiting);
    }
}

engine::EngineSnapshot with_offer() {
    engine::EngineSnapshot s;
    s.pairing = engine::pairing_view::Qr{"quorvel://pair?v=2", 200s};
    return s;
}

TEST(GuideRules, StepTwoOffersOnlyWhenNothingIsUnderWayAndWithdrawsOnlyItsOwn) {
    RecordingEngine engine;
    GuideState guide;
    guide.open = true;
    guide.step = 1;

    // Nothing under way: the guide makes an offer and owns it.
    EXPECT_EQ(guide_pairing_block(guide, engine, engine::EngineSnapshot{}), GuidePairingBlock::WaitingForOffer);
    EXPECT_EQ(engine.ops, std::vector<std::string>{"new_pairing_offer"});
    EXPECT_TRUE(guide.made_offer);
    // The offer shows; a code pairing shows its line; neither makes another offer.
    engine.ops.clear();
    EXPECT_EQ(guide_pairing_block(guide, engine, with_offer()), GuidePairingBlock::Offer);
    engine::EngineSnapshot code;
    code.pairing = engine::pairing_view::Code{"Phone", {}};
    EXPECT_EQ(guide_pairing_block(guide, engine, code), GuidePairingBlock::CodePairing);
    EXPECT_TRUE(engine.ops.empty());

    // Back to step 1 while the offer is the guide's: it goes, once.
    guide.step = 0;
    begin_guide_frame(guide, engine, with_offer());
    begin_guide_frame(guide, engine, with_offer());
    EXPECT_EQ(engine.ops, std::vector<std::string>{"cancel_pairing"});
    EXPECT_FALSE(guide.made_offer);

    // An offer the guide did not make (the pair dialog's) stays.
    engine.ops.clear();
    begin_guide_frame(guide, engine, with_offer());
    GuideFrame close{0, true, std::nullopt};
    guide.step = 1;
    engine.state.settings.onboarded = true;
    engine::EngineSnapshot onboarded = with_offer();
    onboarded.settings.onboarded = true;
    end_guide_frame(guide, engine, onboarded, close);
    EXPECT_TRUE(engine.ops.empty());
    EXPECT_FALSE(guide.open);
    EXPECT_EQ(guide.step, 0u);

    // The guide's own offer while its code pairing runs: not a QR offer, so left alone.
    guide.made_offer = true;
    guide.step = 2;
    begin_guide_frame(guide, engine, code);
    EXPECT_TRUE(engine.ops.empty());
    EXPECT_FALSE(guide.made_offer);

    // A phone that connects while step 2 shows: the own offer goes and the connected box shows.
    guide.step = 1;
    guide.made_offer = true;
    engine::EngineSnapshot connected = with_offer();
    connected.session.emplace();
    connected.session->hello = link::Hello{};
    EXPECT_EQ(guide_pairing_block(guide, engine, connected), GuidePairingBlock::Connected);
    EXPECT_EQ(engine.ops, std::vector<std::string>{"cancel_pairing"});
    // A session whose phone has not said hello yet still shows the offer.
    engine::EngineSnapshot no_hello = with_offer();
    no_hello.session.emplace();
    EXPECT_EQ(guide_pairing_block(guide, engine, no_hello), GuidePairingBlock::Offer);
}

TEST(GuideRules, MovingAndClosing) {
    RecordingEngine engine;
    GuideState guide;
    guide.open = true;
    guide.step = 7;  // anything past the last step shows the last
    EXPECT_EQ(begin_guide_frame(guide, engine, {}).step, 2u);
    end_guide_frame(guide, engine, {}, GuideFrame{2, false, 1});
    EXPECT_EQ(guide.step, 1u);
    EXPECT_TRUE(guide.open);
    EXPECT_TRUE(engine.ops.empty());

    // Closing with onboarding not done: done once, and by this one field only.
    end_guide_frame(guide, engine, {}, GuideFrame{1, true, std::nullopt});
    EXPECT_EQ(engine.ops, std::vector<std::string>{"update_settings"});
    EXPECT_TRUE(engine.state.settings.onboarded);
    EXPECT_FALSE(guide.open);
    EXPECT_EQ(guide.step, 0u);
}

TEST(GuideRules, OnboardingDoesNotUndoSettingsAppliedInTheSameFrame) {
    testing::FakeWorld world;
    engine::Engine engine = testing::make_engine(world);
    // The frame's snapshot predates the Settings window's Apply in that frame.
    const engine::EngineSnapshot snapshot = engine.snapshot();
    Settings edited = snapshot.settings;
    edited.fps = 60;
    edited.capture_format = CaptureFormat::Mkv;
    engine.apply_settings(edited);

    GuideState guide;
    guide.open = true;
    end_guide_frame(guide, engine, snapshot, GuideFrame{0, true, std::nullopt});
    const Settings after = engine.snapshot().settings;
    EXPECT_TRUE(after.onboarded);
    EXPECT_EQ(after.fps, 60u);
    EXPECT_EQ(after.capture_format, CaptureFormat::Mkv);
    EXPECT_TRUE(world.saver->last().onboarded);
    EXPECT_EQ(world.saver->last().fps, 60u);
}

class NoMedia final : public link::SessionMedia {
public:
    std::unique_ptr<link::MediaSink> open(std::shared_ptr<link::Session>, const link::ConnectRequest&) override {
        return nullptr;
    }
};

// The connection thread pairs a phone by the guide's offer and then waits for
// its Hello on the same connection: meanwhile the engine holds neither a
// pairing nor a phone's Hello, yet it is connecting, so step 2 must not make a
// fresh offer (a QR code flashing until the Hello withdraws it).
TEST(GuideRules, NoFreshOfferWhileTheJustPairedPhoneIsConnectedTo) {
    testing::FakeWorld world;
    auto seams = world.seams();
    seams.create_output = [](const media::OutputKind&, std::uint32_t, std::uint32_t, std::uint32_t)
        -> Result<std::shared_ptr<media::OutputSink>> { return std::shared_ptr<media::OutputSink>{}; };
    seams.session_media = [](std::shared_ptr<media::OutputSink>) { return std::make_unique<NoMedia>(); };
    std::optional<engine::Engine> engine;
    GuideState guide;
    guide.open = true;
    guide.step = 1;
    std::optional<GuidePairingBlock> shown_between;
    engine::PairingView pairing_between;
    seams.connect = [&](const link::SocketAddress&, link::SessionMedia&, const link::ConnectRequest& request,
                        link::SessionSlot&) {
        request.on_paired(testing::fingerprint_of(5));
        shown_between = guide_pairing_block(guide, *engine, engine->snapshot());
        pairing_between = engine->snapshot().pairing;
        return Error("phone disconnected");
    };
    engine = testing::make_engine(world, {}, testing::memory_identity(), seams);

    ASSERT_EQ(guide_pairing_block(guide, *engine, engine->snapshot()), GuidePairingBlock::WaitingForOffer);
    {
        auto state = engine->state().lock();
        ASSERT_TRUE(std::holds_alternative<engine::pairing_state::Qr>(state->pairing));
        state->phones = {testing::phone("Fresh", "10.0.0.8", 7310, 5)};
        state->phones[0].pair_tag =
            link::pairing_offer_tag(std::get<engine::pairing_state::Qr>(state->pairing).offer.secret);
    }
    engine::ConnectionThreadState thread;
    engine::connection_pass(*engine, thread);
    EXPECT_EQ(shown_between, GuidePairingBlock::WaitingForOffer);
    EXPECT_TRUE(std::holds_alternative<engine::pairing_view::None>(pairing_between));

    // Once the attempt is over and nobody is being connected to, step 2 offers again.
    EXPECT_EQ(guide_pairing_block(guide, *engine, engine->snapshot()), GuidePairingBlock::WaitingForOffer);
    EXPECT_TRUE(std::holds_alternative<engine::pairing_view::Qr>(engine->snapshot().pairing));
}

TEST(GuideRules, CameraBlockFollowsTheStatus) {
    using namespace engine::camera_status;
    EXPECT_EQ(guide_camera_block(Starting{}), GuideCameraBlock::Starting);
    EXPECT_EQ(guide_camera_block(Ready{"Quorvel"}), GuideCameraBlock::Ready);
    EXPECT_EQ(guide_camera_block(Stopped{}), GuideCameraBlock::Stopped);
    EXPECT_EQ(guide_camera_block(NotSetUp{"x"}), GuideCameraBlock::NotSetUp);
    EXPECT_EQ(guide_camera_block(InUse{"y"}), GuideCameraBlock::InUse);
}

TEST(SettingsWindowModel, DirtyAndWarningTable) {
    const Settings applied;
    const struct {
        const char* what;
        void (*edit)(Settings&);
        bool dirty, warning;
    } cases[] = {
        {"nothing", [](Settings&) {}, false, false},
        {"recording format", [](Settings& s) { s.capture_format = CaptureFormat::Mkv; }, true, false},
        {"microphone", [](Settings& s) { s.mic_auto = !s.mic_auto; }, true, false},
        {"volume", [](Settings& s) { s.mic_gain_db = 6; }, true, false},
        {"captures folder", [](Settings& s) { s.captures_dir = "/tmp/q"; }, true, false},
        {"start-up switch", [](Settings& s) { s.auto_connect = !s.auto_connect; }, true, false},
        {"tray switch", [](Settings& s) { s.close_to_tray = !s.close_to_tray; }, true, false},
        {"frame rate", [](Settings& s) { s.fps = s.fps == 30 ? 60 : 30; }, true, true},
        {"size", [](Settings& s) { s.width = 1600, s.height = 900; }, true, true},
        {"decoder", [](Settings& s) { s.hw_decode = !s.hw_decode; }, true, true},
        {"device", [](Settings& s) { s.device = "/dev/video3"; }, true, true},
        {"changed and changed back", [](Settings& s) { s.fps = 1, s.fps = Settings{}.fps; }, false, false},
        {"a volume that is not a number", [](Settings& s) { s.mic_gain_db = std::nanf(""); }, true, false},
    };
    for (const auto& c : cases) {
        Settings edited = applied;
        c.edit(edited);
        EXPECT_EQ(settings_dirty(edited, applied), c.dirty) << c.what;
        EXPECT_EQ(apply_disconnects(edited, applied), c.warning) << c.what;
    }
}

TEST(SettingsWindowModel, ChangesMadeElsewhereNeitherDirtyTheCopyNorAreUndone) {
    Settings applied;
    Settings edited = applied;
    edited.fps = 60;
    // Meanwhile the effects panel, the strip and the phone picker change things.
    applied.effects.look = Look::Warm;
    applied.last_phone = "Desk";
    applied.scenes[0] = Scene{};
    applied.scenes[0]->name = "Meeting";
    refresh_from_applied(edited, applied);
    EXPECT_EQ(edited.effects.look, Look::Warm);
    EXPECT_EQ(edited.last_phone, "Desk");
    ASSERT_TRUE(edited.scenes[0]);
    edited.fps = applied.fps;
    EXPECT_FALSE(settings_dirty(edited, applied));

    EXPECT_EQ(captures_folder_text(edited), "Videos and Pictures \u203a Quorvel");
    edited.captures_dir = "/media/clips";
    EXPECT_EQ(captures_folder_text(edited), "/media/clips");
}

TEST(PairedListModel, SortedByBytesStably) {
    const std::vector<link::PairedPhone> phones = {
        {"f1", "alpha", {}}, {"f2", "Beta", {}}, {"f3", "alpha", {}}, {"f4", "alph", {}}, {"f5", "\xc3\x89mile", {}}};
    std::vector<std::string> order;
    for (const auto& p : sorted_paired_phones(phones)) order.push_back(p.fingerprint);
    EXPECT_EQ(order, (std::vector<std::string>{"f2", "f4", "f1", "f3", "f5"}));
}

TEST(Notices, LinesAreSlicesOfTheTextSplitOnce) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(split_lines("a\r\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(split_lines("no newline"), (Lines{"no newline"}));
    EXPECT_EQ(split_lines(""), Lines{});

    const std::string_view text = notices_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    const std::vector<std::string_view>* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &notice_lines(); });
    for (auto& t : threads) t.join();
    for (auto* s : seen) EXPECT_EQ(s, &notice_lines());
    const auto& lines = notice_lines();
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    EXPECT_EQ(lines.front().data(), text.data());  // a view into the text, not a copy
    EXPECT_EQ(lines.back().data() + lines.back().size() + 1, text.data() + text.size());
    // The sections the window promises, each between two rules of 80 "=".
    const std::string rule(80, '=');
    for (const char* section : {"1. User-interface fonts", "2. Background segmentation model",
                                "3. GStreamer and the libraries it uses", "4. Other libraries", "5. Licence texts"})
        EXPECT_NE(text.find(rule + "\n" + section + "\n" + rule), std::string_view::npos) << section;
    for (const char* package : {"fonts-inter", "gstreamer1.0", "libqrencode", "imgui", "openssl", "selfie_segmentation"})
        EXPECT_NE(text.find(package), std::string_view::npos) << package;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The notices hold the licences themselves: a pointer at a file of the
// build machine means nothing on the user's.
TEST(Notices, TheLicenceTextsAreHeldOnceEachAndNoNoticePointsAtAFile) {
    const std::string_view text = notices_text();
    EXPECT_EQ(text.find("/usr/share/common-licenses"), std::string_view::npos);
    const std::string_view licences = text.substr(std::min(text.size(), text.find("\n5. Licence texts\n")));
    ASSERT_FALSE(licences.empty());
    const struct {
        const char* heading;
        const char* opening;  // a line only that licence's text has
    } held[] = {
        {"GPL-2", "                    GNU GENERAL PUBLIC LICENSE\n                       Version 2, June 1991"},
        {"GPL-3", "                    GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007"},
        {"LGPL-2.1", "                  GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1, February 1999"},
        {"Apache-2.0", "                           Version 2.0, January 2004"},
    };
    for (const auto& licence : held) {
        SCOPED_TRACE(licence.heading);
        const std::string name = licence.heading;
        EXPECT_EQ(occurrences(licences, "\n" + name + "\n" + std::string(name.size(), '-') + "\n"), 1u);
        EXPECT_EQ(occurrences(licences, licence.opening), 1u);
    }
    // The notices name the section instead of the file.
    EXPECT_GT(occurrences(text, "section 5 below, under GPL-2"), 0u);
}

TEST(Notices, VisibleRowsStayWithinTheListAndKeepTheirLength) {
    const struct {
        float top, bottom;
        std::size_t count;
        RowRange expected;
    } cases[] = {
        {0, 100, 1000, {0, 6}},          // ceil(100 / 20) + 1
        {30, 130, 1000, {1, 8}},
        {19950, 20050, 1000, {993, 1000}},  // the end keeps the range's length
        {0, 100, 3, {0, 3}},
        {0, 100, 0, {0, 0}},
        {-50, 40, 10, {0, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visible_rows(c.top, c.bottom, 20, c.count), c.expected) << c.top << " " << c.bottom;
}

}  // namespace
}  // namespace quorvel::app
