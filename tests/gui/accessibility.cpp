// The accessibility sink: descriptions reach only an installed sink and stop
// when it is taken away, carry whether the widget is enabled, and the QR
// pairing dialog never hands its link (the pairing secret) to a description.

#include <gtest/gtest.h>

#include <string>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "screens/pair_dialog.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::GuiDriver;

TEST(AccessibilitySink, DescriptionsReachOnlyTheInstalledSink) {
    GuiDriver gui;
    RecordingSink outer, inner;
    const auto draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("panel");
        tall_button("Refresh picture");
        ImGui::BeginDisabled();
        toggle_switch(true, "Stabilization", 0.0);
        ImGui::EndDisabled();
        ImGui::End();
    };
    gui.frame(draw);  // no sink: nothing to record, nothing breaks
    {
        ScopedAccessibilitySink a(outer);
        {
            ScopedAccessibilitySink b(inner);
            gui.frame(draw);
        }
        EXPECT_EQ(accessibility_sink(), &outer);
    }
    EXPECT_EQ(accessibility_sink(), nullptr);
    EXPECT_TRUE(outer.descriptions.empty());
    ASSERT_EQ(inner.descriptions.size(), 2u);
    EXPECT_EQ(inner.descriptions[0].label, "Refresh picture");
    EXPECT_EQ(inner.descriptions[0].role, Role::Button);
    EXPECT_TRUE(inner.descriptions[0].enabled);
    EXPECT_EQ(inner.descriptions[1].label, "Stabilization");
    EXPECT_EQ(inner.descriptions[1].state, "on");
    EXPECT_FALSE(inner.descriptions[1].enabled);
}

TEST(AccessibilitySink, ThePairingLinkIsNeverDescribed) {
    GuiDriver gui;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    testing::FakeEngine engine;
    PairDialogState pair_state;
    const engine::EngineSnapshot snapshot = engine.snapshot();
    const std::string secret = "k3Jd9sQv0pXyZ1aBcDeFgHiJkLmNoPqRsTuVwXyZ012";
    const std::string link = "pairing link " + secret;
    for (int i = 0; i < 3; ++i)
        gui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 700));
            ImGui::Begin("pair");
            pair_dialog(pair_state, engine, snapshot, link, 200s);
            ImGui::End();
        });
    for (const Description& d : sink.descriptions) {
        EXPECT_EQ(d.label.find(secret), std::string::npos) << d.label;
        EXPECT_EQ(d.state.find(secret), std::string::npos) << d.state;
    }
}

}  // namespace
}  // namespace quorvel::app
