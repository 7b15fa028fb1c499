// The controls of the Settings window's rows, drawn in labelled rows
// headless: what each shows for the working copy and what a click changes.

#include <gtest/gtest.h>

#include "application.hpp"
#include "fake_engine.hpp"
#include "fonts.hpp"
#include "window_fixture.hpp"
#include "gui_driver.hpp"
#include "onboarded_deps.hpp"
#include "settings_rows.hpp"
#include "ui_state.hpp"
#include "widgets.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

TEST(SettingsRows, SizeLabelsAndPresets) {
    EXPECT_EQ(virtual_camera_size_label(1280, 720), "720p");
    EXPECT_EQ(virtual_camera_size_label(3840, 2160), "4K");
    EXPECT_EQ(virtual_camera_size_label(1600, 900), "1600 × 900");
    EXPECT_EQ(virtual_camera_size_label(2560, 1080), "2560 × 1080");
    ASSERT_EQ(virtual_camera_size_options().size(), 4u);
    EXPECT_STREQ(virtual_camera_size_options()[2].label, "1440p");
}

class Rows : public ::testing::Test {
protected:
    // The rows in a host window 400 wide at the top left.
    std::function<void()> host(std::function<void()> body) {
        return [body] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 600));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            body();
            ImGui::End();
        };
    }
    float chip_width(std::string_view text) const { return FontMeasurer().measure(Family::Semibold, 14, text).x + 28; }
    GuiDriver driver_;
};

TEST_F(Rows, ChipsReadLeftToRightAndAClickStoresTheirValue) {
    std::uint32_t fps = 25;
    CaptureFormat format = CaptureFormat::Mp4;
    const auto draw = host([&] {
        setting_row("Frame rate", [&] { virtual_camera_fps_choice(fps); });
        setting_row("Recording format", [&] { capture_format_choice(format); });
    });
    driver_.frame(draw);
    // "60" at the right edge, "30" left of it; 25 selects neither.
    const float sixty = chip_width("60"), spacing = ImGui::GetStyle().ItemSpacing.x;
    driver_.click(ImVec2(400 - sixty - spacing - 10, 20), draw);
    EXPECT_EQ(fps, 30u);
    driver_.click(ImVec2(400 - 10, 20), draw);
    EXPECT_EQ(fps, 60u);
    // The second row: "MKV" rightmost, "MP4" left of it.
    const float row2 = 40 + ImGui::GetStyle().ItemSpacing.y + 20;
    driver_.click(ImVec2(400 - 10, row2), draw);
    EXPECT_EQ(format, CaptureFormat::Mkv);
    driver_.click(ImVec2(400 - chip_width("MKV") - spacing - 10, row2), draw);
    EXPECT_EQ(format, CaptureFormat::Mp4);
}

TEST_F(Rows, SwitchesFlipTheirFieldAndApplyNeedsADifference) {
    bool hw_decode = false;
    bool apply = false;
    bool differs = false;
    const auto draw = host([&] {
        setting_row("Use the GPU to decode", [&] { gpu_decode_toggle(hw_decode); });
        setting_row("", [&] { apply_settings_button(differs, apply); });
    });
    driver_.frame(draw);
    driver_.click(ImVec2(400 - 22, 20), draw);
    EXPECT_TRUE(hw_decode);
    const float row2 = 40 + ImGui::GetStyle().ItemSpacing.y + 20;
    const float apply_width = FontMeasurer().measure(Family::Semibold, 14, "Apply").x + 28;
    driver_.click(ImVec2(400 - apply_width / 2, row2), draw);
    EXPECT_FALSE(apply) << "dimmed and inert without a difference";
    differs = true;
    driver_.click(ImVec2(400 - apply_width / 2, row2), draw);
    EXPECT_TRUE(apply);
}

// Under Xvfb: the rows inside the Settings window, to be looked at.
TEST(SettingsRowsWindow, TheRowsInTheSettingsWindow) {
    auto engine = std::make_shared<testing::FakeEngine>();
    AppDeps d = testing::onboarded_deps(engine, true);
    d.load_settings = [] {
        Settings s;
        s.onboarded = true;
        s.width = 1600;
        s.height = 900;
        return s;
    };
    auto shot = testing::screenshot_app(std::move(d), 5, testing::screenshot_dir() / "settings-rows.png",
                                        [](ReceiverApp& app) {
                                            app.ui().settings_open = true;
                                            app.ui().edited_settings = app.engine().snapshot().settings;
                                            app.ui().autostart_error = "Couldn't change this: Permission denied (os error 13)";
                                        });
    ASSERT_TRUE(shot) << shot.error().full();
}

}  // namespace
}  // namespace quorvel::app
