// The licences window in a real window under Xvfb: a notice line with an
// underscore, scrolled to the top of the list, shows the underscore in its
// cell, so the notices read as written ("thix_manager.c", not "thix manager.c");
// headless, the keyboard scrolls the notices and closes the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "onboarded_deps.hpp"
#include "screens/notices.hpp"
#include "shell/application.hpp"
#include "shell/screenshot.hpp"
#include "theme/focus_chain.hpp"
#include "theme/fonts.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

ImGuiWindow* window_named(std::string_view part) {
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).find(part) != std::string_view::npos) return window;
    return nullptr;
}

// The brightest red channel in a rectangle of the shot.
int brightest(const RgbaImage& shot, int x0, int y0, int x1, int y1) {
    int best = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) best = std::max<int>(best, testing::pixel(shot, x, y).r);
    return best;
}

TEST(LicencesWindow, TheKeyboardScrollsTheNoticesAndClosesTheWindow) {
    testing::GuiDriver driver;
    auto engine = std::make_shared<testing::FakeEngine>();
    CreationContext context{driver.context(), nullptr, 0, std::make_shared<WindowShell>(), 1.0f,
                            "app.quorvel.Receiver.test"};
    auto app = create_app(context, testing::onboarded_deps(engine, false));
    app->ui().licences.open = true;
    const auto draw = [&] {
        FrameInput input;
        app->update(input);
    };
    for (int i = 0; i < 3; ++i) driver.frame(draw);
    ImGuiWindow* licences = window_named("Open-source licenses");
    ImGuiWindow* notices = window_named("##notices");
    ASSERT_TRUE(licences && notices);

    driver.key(ImGuiKey_Tab, draw);
    ASSERT_TRUE(focused_rect()) << "Tab reaches the window's close button";
    EXPECT_TRUE(licences->TitleBarRect().Contains(focused_rect()->GetCenter()));
    driver.key(ImGuiKey_PageDown, draw);
    driver.frame(draw);
    EXPECT_GT(notices->Scroll.y, 100) << "Page Down scrolls the notices";
    driver.key(ImGuiKey_End, draw);
    driver.frame(draw);
    EXPECT_EQ(notices->Scroll.y, notices->ScrollMax.y);
    EXPECT_TRUE(app->ui().licences.open);
    driver.key(ImGuiKey_Enter, draw);
    driver.frame(draw);
    EXPECT_FALSE(app->ui().licences.open) << "Enter on the close button closes it";
}

TEST(LicencesWindow, UnderscoresAreDrawnInTheirCells) {
    // The first notice line with an underscore inside a word, plain ASCII up
    // to it, so that its column gives its cell.
    const std::vector<std::string_view>& lines = notice_lines();
    std::optional<std::size_t> line;
    std::size_t column = 0;
    const auto plain = [](char ch) { return static_cast<unsigned char>(ch) < 0x80 && ch != '\t'; };
    for (std::size_t i = 0; i < lines.size() && !line; ++i)
        for (std::size_t c = 1; c + 1 < lines[i].size() && plain(lines[i][c - 1]); ++c)
            if (lines[i][c] == '_' && lines[i][c - 1] != ' ' && lines[i][c + 1] != ' ') {
                line = i;
                column = c;
                break;
            }
    ASSERT_TRUE(line) << "the notices hold no word with an underscore";
    SCOPED_TRACE(std::string(lines[*line]));

    auto engine = std::make_shared<testing::FakeEngine>();
    ImRect rows;
    float advance = 0;
    const auto shot = testing::screenshot_app(
        testing::onboarded_deps(engine, true), 10, testing::screenshot_dir() / "licences-underscore.png",
        [](ReceiverApp& app) { app.ui().licences.open = true; },
        [&](std::uint64_t) {
            ImGuiWindow* notices = window_named("##notices");
            if (!notices) return;
            const float pitch = 11.5f + GImGui->Style.ItemSpacing.y;
            ImGui::SetScrollY(notices, pitch * static_cast<float>(*line));
            rows = notices->Rect();
            // The cell as drawn, at 11.5 points whatever size the face was baked at.
            const ImFont* font = fonts().get(Family::Monospace, 11.5f);
            advance = font->FindGlyph('_')->AdvanceX * 11.5f / font->FontSize;
        });
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_GT(advance, 0) << "the notices were not drawn";
    // The line stands at the top of the list, one cell per character.
    const int top = static_cast<int>(rows.Min.y), bottom = static_cast<int>(rows.Min.y + 11.5f + 4);
    const auto cell = [&](std::size_t c) {
        const int x = static_cast<int>(rows.Min.x + advance * static_cast<float>(c));
        return brightest(*shot, x + 1, top, static_cast<int>(rows.Min.x + advance * static_cast<float>(c + 1)) - 1, bottom);
    };
    const int background = palette::window_fill.r;
    EXPECT_GT(cell(column - 1), background + 60) << "the letter before it";
    EXPECT_GT(cell(column), background + 20) << "the underscore";
}

}  // namespace
}  // namespace quorvel::app
