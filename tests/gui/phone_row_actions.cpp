// The action at the end of a phones-menu row: which widget shows for which
// state, and what a click asks of the engine, which the frame never waits for.

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "link/fingerprint.hpp"
#include "panels/phone_row_actions.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;
using testing::GuiDriver;

link::DiscoveredPhone phone(std::string name, std::uint32_t protocol, std::optional<std::uint8_t> fp_byte,
                            std::optional<std::string> id = std::nullopt) {
    link::DiscoveredPhone p;
    p.name = std::move(name);
    p.protocol = protocol;
    p.id = std::move(id);
    if (fp_byte) {
        link::Fingerprint fp{};
        fp.fill(*fp_byte);
        p.fingerprint = fp;
    }
    return p;
}

std::string fingerprint_of(std::uint8_t byte) {
    link::Fingerprint fp{};
    fp.fill(byte);
    return link::fingerprint_text(fp);
}

TEST(PhoneRowActions, KindAndActionFollowTheRowsStateFirstMatchWins) {
    const std::vector<link::PairedPhone> paired = {{fingerprint_of(1), "Paired", std::nullopt}};
    EXPECT_EQ(phone_row_kind(paired, phone("a", 2, 1)), PhoneRowKind::Paired);
    EXPECT_EQ(phone_row_kind(paired, phone("b", 2, 9)), PhoneRowKind::Unpaired);
    EXPECT_EQ(phone_row_kind(paired, phone("c", 2, std::nullopt)), PhoneRowKind::Unpaired);
    // A paired fingerprint on an old app is still too old.
    EXPECT_EQ(phone_row_kind(paired, phone("d", 1, 1)), PhoneRowKind::TooOld);
    EXPECT_EQ(phone_row_kind(paired, phone("e", 3, std::nullopt)), PhoneRowKind::TooOld);

    const struct {
        bool connected, connecting;
        PhoneRowKind kind;
        PhoneRowAction expected;
    } cases[] = {
        {true, true, PhoneRowKind::TooOld, PhoneRowAction::Disconnect},
        {true, false, PhoneRowKind::Unpaired, PhoneRowAction::Disconnect},
        {false, true, PhoneRowKind::Paired, PhoneRowAction::Spinner},
        {false, false, PhoneRowKind::Paired, PhoneRowAction::Connect},
        {false, false, PhoneRowKind::Unpaired, PhoneRowAction::Pair},
        {false, false, PhoneRowKind::TooOld, PhoneRowAction::UpdateApp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(phone_row_action(c.connected, c.connecting, c.kind), c.expected)
            << c.connected << c.connecting << static_cast<int>(c.kind);
}

struct Row {
    bool connected = false, connecting = false;
    PhoneRowKind kind = PhoneRowKind::Paired;
    std::string name;
    std::optional<link::Fingerprint> fingerprint = std::nullopt;
};

// Draws the row in a fixed window with the frame's list of phones and clicks
// the middle of its one widget. The engine's own snapshot is held meanwhile:
// a frame that asked for one would wait.
std::vector<std::string> click_row(FakeEngine& engine, const std::vector<link::DiscoveredPhone>& listed,
                                   const Row& row) {
    GuiDriver gui;
    ImVec2 centre{};
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
        phone_row_buttons(row.connected, engine, listed, row.connecting, row.kind, row.name, row.fingerprint);
        const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        centre = ImVec2((lo.x + hi.x) / 2, (lo.y + hi.y) / 2);
        ImGui::End();
    };
    gui.frame(draw);
    engine.clear_operations();
    engine.hold_snapshots(true);
    gui.click(centre, draw);
    engine.hold_snapshots(false);
    EXPECT_EQ(engine.held_snapshot_calls(), 0u) << "a frame waited for the engine's snapshot";
    return engine.operations();
}

TEST(PhoneRowActions, ClicksSetTheTargetAndConnectRemembersTheFirstListedId) {
    FakeEngine engine;
    // Two phones share the name: the first in the frame's list gives the id.
    const std::vector<link::DiscoveredPhone> listed = {phone("Desk", 2, 1, "id-first"),
                                                        phone("Desk", 2, 2, "id-second"), phone("NoId", 2, 3)};
    // The engine's list has moved on since the frame's snapshot; the frame's is the one the user saw.
    engine::EngineSnapshot now;
    now.phones = {phone("Desk", 2, 1, "id-later")};
    engine.set_snapshot(now);

    using Ops = std::vector<std::string>;
    EXPECT_EQ(click_row(engine, listed, {false, false, PhoneRowKind::Paired, "Desk"}),
              (Ops{"connect_to Phone Desk", "remember_phone Desk id id-first"}));
    // A row that knows its phone's fingerprint remembers that phone's id.
    link::Fingerprint second{};
    second.fill(2);
    EXPECT_EQ(click_row(engine, listed, {false, false, PhoneRowKind::Paired, "Desk", second}),
              (Ops{"connect_to Phone Desk", "remember_phone Desk id id-second"}));
    EXPECT_EQ(click_row(engine, listed, {false, false, PhoneRowKind::Paired, "NoId"}),
              (Ops{"connect_to Phone NoId", "remember_phone NoId id none"}));
    // A phone that is not listed (the connected phone's extra row) has no id.
    EXPECT_EQ(click_row(engine, listed, {false, false, PhoneRowKind::Paired, "Gone"}),
              (Ops{"connect_to Phone Gone", "remember_phone Gone id none"}));
    // "Pair" only sets the target; the phone is remembered once its session starts.
    EXPECT_EQ(click_row(engine, listed, {false, false, PhoneRowKind::Unpaired, "New"}), (Ops{"connect_to Phone New"}));
    EXPECT_EQ(click_row(engine, listed, {true, false, PhoneRowKind::Paired, "Desk"}), (Ops{"connect_to Disconnect"}));
    // Neither the spinner nor the old-app notice can be clicked.
    EXPECT_EQ(click_row(engine, listed, {false, true, PhoneRowKind::Paired, "Desk"}), Ops{});
    EXPECT_EQ(click_row(engine, listed, {false, false, PhoneRowKind::TooOld, "Old"}), Ops{});
}

}  // namespace
}  // namespace quorvel::app
