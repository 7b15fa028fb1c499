// The status bar's items: the figures and their separators, the phone's
// warnings, the overload warning and the virtual camera's item.

#include <gtest/gtest.h>

#include "panels/status_bar.hpp"

namespace quorvel::app {
namespace {

// Turns hand-made engine snapshots into status bar items and compares their text, colour and
// tooltip. Figures, phone warnings and the overload warning come from the session through
// status_bar_items, while the virtual camera's item is made separately from the snapshot's camera
// status and settings. The builders leave optional values empty or harmless, so a test sees only
// the items it asks for.
engine::EngineSnapshot session(std::optional<double> rtt, std::optional<link::State> state, std::uint64_t skipped,
                               bool overloaded = false) {
    engine::EngineSnapshot snapshot;
    engine::SessionView view;
    view.rtt_ms = rtt;
    view.state = std::move(state);
    view.frames_skipped = skipped;
    view.skipped_recently = overloaded;
    snapshot.session = view;
    return snapshot;
}

// The defaults, nominal heat and an empty pause reason, raise no warning, so a state made with
// just a battery value yields figures alone.
link::State state(std::optional<double> battery, bool charging = false, std::string thermal = "nominal",
                  std::string paused = "") {
    link::State s;
    s.battery = battery;
    s.charging = charging;
    s.thermal = std::move(thermal);
    s.camera_paused = std::move(paused);
    return s;
}

std::vector<std::string> texts(const std::vector<StatusItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.text);
    return out;
}

TEST(StatusBar, FiguresAreJoinedInOrderAndOnlyWhenKnown) {
    using V = std::vector<std::string>;
    // Known figures share one item, and a skipped count of 0 is left out like an unknown value.
    // Latency 12.6 shows as 13, while the tie 12.5 goes to the even 12. Battery is a fraction:
    // 0.456 is 45.6 percent and shows as 46%. With nothing known there is no item at all, rather
    // than an empty one.
    const struct {
        const char* title;
        engine::EngineSnapshot snapshot;
        V texts;
    } cases[] = {
        {"no session", engine::EngineSnapshot{}, V{}},
        {"nothing known yet: no empty label", session(std::nullopt, std::nullopt, 0), V{}},
        {"all three", session(12.6, state(0.8), 3), V{"Latency 13 ms · Battery 80% · 3 frames skipped"}},
        {"a tie goes to even", session(12.5, std::nullopt, 0), V{"Latency 12 ms"}},
        {"charging", session(std::nullopt, state(0.456, true), 0), V{"Battery 46% (charging)"}},
        {"not charging", session(std::nullopt, state(0.456), 0), V{"Battery 46%"}},
        {"State without battery", session(std::nullopt, state(std::nullopt), 1), V{"1 frames skipped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto items = status_bar_items(c.snapshot);
        EXPECT_EQ(texts(items), c.texts);
        for (const auto& item : items) EXPECT_EQ(item.colour, palette::text_weak);
    }
}

TEST(StatusBar, PhoneWarningsComeHeatFirstAndCompareExactly) {
    // Unknown words are treated differently in the two fields. An unknown heat level such as
    // "Serious" gives no item, but an unknown pause reason such as "Call" still gives a general
    // message, because any text there means the camera is paused. The "%s" row shows that the
    // phone's own word is neither displayed nor used as a format.
    const struct {
        const char* thermal;
        const char* paused;
        std::vector<StatusItem> items;
    } cases[] = {
        {"fair", "", {}},
        {"serious", "", {{"Phone is hot (serious)", palette::caution, {}}}},
        {"critical", "", {{"Phone is hot (critical)", palette::bad, {}}}},
        {"Serious", "", {}},
        {"nominal", "call", {{"The phone is in a call, so its camera is paused", palette::caution, {}}}},
        {"nominal", "inUse", {{"Another app on the phone is using the camera", palette::caution, {}}}},
        {"nominal", "background", {{"Quorvel isn't open on the phone's screen", palette::caution, {}}}},
        {"nominal", "overheated", {{"The phone paused its camera because it's too hot", palette::caution, {}}}},
        {"nominal", "Call", {{"The phone paused its camera", palette::caution, {}}}},
        {"nominal", "%s", {{"The phone paused its camera", palette::caution, {}}}},
        {"critical", "overheated",
         {{"Phone is hot (critical)", palette::bad, {}},
          {"The phone paused its camera because it's too hot", palette::caution, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.thermal) + "/" + c.paused);
        // Battery, latency and skipped frames are all absent here, so the whole list can be
        // compared without a figures item in front.
        EXPECT_EQ(status_bar_items(session(std::nullopt, state(std::nullopt, false, c.thermal, c.paused), 0)), c.items);
    }
}

TEST(StatusBar, OverloadWarningCarriesItsAdvice) {
    // The skipped count is 0 while the recent flag is set, so the warning must follow the flag and
    // not the total.
    const auto items = status_bar_items(session(std::nullopt, std::nullopt, 0, true));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text, "This computer can't keep up with the video");
    EXPECT_EQ(items[0].colour, palette::caution);
    EXPECT_EQ(items[0].tooltip, "Frames are being skipped so the picture doesn't fall behind. Pick a lower resolution "
                                "or frame rate, or turn on \"Use the GPU to decode\" in Settings.");
}

TEST(StatusBar, VirtualCameraItemShowsTheAppliedOutputSize) {
    engine::EngineSnapshot snapshot;
    // The size shown comes from the snapshot's settings, and only the ready item uses it. No
    // session is set, so this item has to work without a phone. The texts carried by the statuses,
    // such as "missing" and "busy", do not appear in the item or its tooltip.
    snapshot.settings.width = 1280;
    snapshot.settings.height = 720;
    const struct {
        engine::VirtualCameraStatus status;
        StatusItem item;
    } cases[] = {
        {engine::camera_status::Ready{"Quorvel"}, {"Virtual camera ready · 1280 × 720", palette::good, {}}},
        {engine::camera_status::NotSetUp{"missing"}, {"Virtual camera not set up", palette::caution, {}}},
        {engine::camera_status::InUse{"busy"}, {"Virtual camera in use by another program", palette::caution, {}}},
        {engine::camera_status::Stopped{}, {"Virtual camera stopped", palette::text_weak, {}}},
        {engine::camera_status::Starting{}, {"Starting virtual camera…", palette::text_weak, {}}},
    };
    for (const auto& c : cases) {
        snapshot.camera = c.status;
        EXPECT_EQ(virtual_camera_item(snapshot), c.item);
    }
}

}  // namespace
}  // namespace quorvel::app
