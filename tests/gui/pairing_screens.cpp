// The pairing, guide, settings and licences screens in the real window on a
// fake engine, saved as screenshots under build/screenshots to be looked at,
// with checks of what must be exactly right: the QR code drawn in the pair
// dialog reads back, module for module, as the offer's link; the licences
// view scrolled to its end shows the text's last line.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "drawn_blocks.hpp"
#include "fake_engine.hpp"
#include "link/fingerprint.hpp"
#include "onboarded_deps.hpp"
#include "platform/qr_encoder.hpp"
#include "screens/notices.hpp"
#include "screens/pair_dialog.hpp"
#include "screens/qr_painter.hpp"
#include "shell/application.hpp"
#include "theme/fonts.hpp"
#include "theme/palette.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::near;
using testing::pixel;

const std::string pairing_link =
    "quorvel://pair?v=2&fp=wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMA&s=AQgPFh0kKzI5QEdOVVxjag&n=Desk%20PC";

// Runs the real window for `frames` frames; `setup` prepares the application
// object and `at_frame` acts (on the ImGui context) after each frame but the last.
Result<RgbaImage> shoot(std::shared_ptr<FakeEngine> engine, Settings loaded,
                        const std::function<void(ReceiverApp&)>& setup, std::uint64_t frames, const std::string& name,
                        const std::function<void(std::uint64_t)>& at_frame = {}) {
    return testing::screenshot_app(testing::fake_engine_deps(std::move(engine), std::move(loaded)), frames,
                                   testing::screenshot_dir() / name, setup, at_frame);
}

link::DiscoveredPhone discovered(std::string name, std::uint32_t protocol, std::optional<std::uint8_t> fingerprint) {
    link::DiscoveredPhone phone;
    phone.name = std::move(name);
    phone.protocol = protocol;
    if (fingerprint) {
        link::Fingerprint fp{};
        fp.fill(*fingerprint);
        phone.fingerprint = fp;
    }
    return phone;
}

Settings onboarded() {
    Settings s;
    s.onboarded = true;
    return s;
}

// The white square of the QR code: the largest run of white pixels on the
// image's rows, taken as the square's left, top and side.
std::optional<ImRect> white_square(const RgbaImage& image) {
    int best = 0, best_x = 0, best_y = 0;
    for (int y = 0; y < image.height; ++y) {
        int run = 0;
        for (int x = 0; x < image.width; ++x) {
            run = near(pixel(image, x, y), rgb(255, 255, 255), 0) ? run + 1 : 0;
            if (run > best) best = run, best_x = x - run + 1, best_y = y;
        }
    }
    if (best < 100) return std::nullopt;
    int top = best_y;
    while (top > 0 && near(pixel(image, best_x + best / 2, top - 1), rgb(255, 255, 255), 0)) --top;
    return ImRect(ImVec2(static_cast<float>(best_x), static_cast<float>(top)),
                  ImVec2(static_cast<float>(best_x + best), static_cast<float>(top + best)));
}

TEST(PairingScreens, ThePairDialogsQrCodeReadsBackAsTheOffersLink) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot snapshot;
    snapshot.pairing = engine::pairing_view::Qr{pairing_link, 299980ms};
    snapshot.phones = {discovered("Anna's phone", 2, std::nullopt), discovered("Old tablet", 1, 3)};
    engine->set_snapshot(snapshot);
    auto shot = shoot(engine, onboarded(), {}, 8, "pair-dialog.png");
    ASSERT_TRUE(shot) << shot.error().full();

    // Rows of the painted white square, the quiet zone's rows included (the
    // top-left finder's light border can join the square's top run).
    const auto square = white_square(*shot);
    ASSERT_TRUE(square);
    const auto grid = platform::encode_qr(pairing_link);
    ASSERT_TRUE(grid);
    // The square is 196 points; its rounded corners shorten the longest white run a little.
    const float left = square->Min.x - 1, side = pairing_qr_size;
    const float top = square->Min.y;
    // The row the run was found on may lie below the square's top: find the
    // top as the first row from which the left column is white downwards.
    const float m = qr_module_size(side, grid->width);
    int mismatches = 0;
    for (int r = 0; r < grid->width; ++r)
        for (int c = 0; c < grid->width; ++c) {
            const int x = static_cast<int>(left + 2.5f * m + (c + 0.5f) * m);
            const int y = static_cast<int>(top + 2.5f * m + (r + 0.5f) * m);
            const bool dark = pixel(*shot, x, y).r < 128;
            if (dark != grid->is_dark(r, c)) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0) << "square at " << left << "," << top;
    // The dialog never shows the link as text, nor holds it past the frame: only the cache's digest.
    EXPECT_TRUE(qr_cache().holds(pairing_link));
}

// The large code is drawn from a face baked at its own size, not a small one
// scaled up; the dialog titles likewise.
TEST(PairingScreens, TheCodeDialogsCodeAndTitleAreBakedAtTheirSizes) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot snapshot;
    engine::pairing_view::Code code;
    code.phone_name = "Anna's phone";
    code.state.code = "482 913";
    snapshot.pairing = code;
    engine->set_snapshot(snapshot);
    float code_pixels = 0, title_pixels = 0, scale = 0;
    auto shot = shoot(engine, onboarded(), {}, 6, "code-dialog.png", [&](std::uint64_t) {
        scale = fonts().pixel_scale();
        code_pixels = fonts().get(Family::Monospace, 44)->FontSize;
        title_pixels = fonts().get(Family::Proportional, 24)->FontSize;
    });
    ASSERT_TRUE(shot) << shot.error().full();
    EXPECT_FLOAT_EQ(code_pixels, 44 * scale);
    EXPECT_FLOAT_EQ(title_pixels, 24 * scale);
}

TEST(PairingScreens, AnExpiredOfferOffersANewCode) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot snapshot;
    snapshot.pairing = engine::pairing_view::Qr{pairing_link, 0ns};
    engine->set_snapshot(snapshot);
    auto shot = shoot(engine, onboarded(), {}, 6, "pair-dialog-expired.png");
    ASSERT_TRUE(shot) << shot.error().full();
    EXPECT_FALSE(white_square(*shot)) << "no QR code once the offer expired";
}

TEST(PairingScreens, GuideSteps) {
    const struct {
        std::uint64_t step;
        engine::PairingView pairing;
        engine::VirtualCameraStatus camera;
        const char* file;
    } steps[] = {
        {0, engine::pairing_view::None{}, engine::camera_status::Starting{}, "guide-step-1.png"},
        {1, engine::pairing_view::Qr{pairing_link, 200s}, engine::camera_status::Starting{}, "guide-step-2.png"},
        {2, engine::pairing_view::None{},
         engine::camera_status::NotSetUp{"the virtual camera is not registered on this computer"}, "guide-step-3.png"},
        {2, engine::pairing_view::None{}, engine::camera_status::Ready{"Quorvel"}, "guide-step-3-ready.png"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.file);
        auto engine = std::make_shared<FakeEngine>();
        engine::EngineSnapshot snapshot;
        snapshot.pairing = s.pairing;
        snapshot.camera = s.camera;
        snapshot.phones = {discovered("Anna's phone", 2, std::nullopt)};
        engine->set_snapshot(snapshot);
        auto shot = shoot(engine, Settings{}, [&](ReceiverApp& app) { app.ui().guide.step = s.step; }, 8, s.file);
        ASSERT_TRUE(shot) << shot.error().full();
        // The window behind the dialog is dimmed.
        EXPECT_TRUE(near(pixel(*shot, 8, 700), rgb(7, 7, 8), 1)) << fmt::format("{}", pixel(*shot, 8, 700));
        const auto ops = engine->operations();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), "new_pairing_offer"), 0) << "only step 2 without an offer asks";
    }
}

// The named window, or the child window whose name holds `part`.
ImGuiWindow* window_named(std::string_view part) {
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string_view(window->Name).find(part) != std::string_view::npos) return window;
    return nullptr;
}

// Scrolled to its end, the Settings window shows its last rows whole: the
// red autostart error under its switch, the paired phones' "Forget" at the
// right edge, "Apply" lit with its warning beside it, and the footer's link.
TEST(PairingScreens, SettingsWindowScrolledToItsEnd) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot snapshot;
    snapshot.paired = {{link::fingerprint_text(link::Fingerprint{}), "alpha", std::nullopt},
                       {"not a fingerprint", "Beta", std::nullopt}};
    snapshot.mic_error = "the phone's microphone is not available on this system yet";
    engine->set_snapshot(snapshot);
    Settings loaded = onboarded();
    testing::Block content;
    auto shot = shoot(
        engine, loaded,
        [](ReceiverApp& app) {
            app.ui().settings_window.open = true;
            app.ui().settings_window.edited.fps = 60;  // an edit that reconnects: Apply and its warning show
            app.ui().settings_window.autostart_error = "Couldn't change this: Permission denied (os error 13)";
        },
        10, "settings-window-end.png", [&](std::uint64_t) {
            ImGuiWindow* window = window_named("Settings");
            if (!window) return;
            ImGui::SetScrollY(window, window->ScrollMax.y);
            content = testing::Block{static_cast<int>(window->WorkRect.Min.x), static_cast<int>(window->InnerRect.Min.y),
                                     static_cast<int>(window->WorkRect.Max.x) - 1,
                                     static_cast<int>(window->InnerRect.Max.y) - 1, 0};
        });
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_GT(content.width(), 300);

    // "Apply" is the lowest lit button, with the reconnect warning beside it.
    const auto lit = testing::buttons_of(*shot, palette::accent, content);
    ASSERT_FALSE(lit.empty());
    const testing::Block apply = lit.back();
    EXPECT_LT(apply.left, content.left + 2);
    const testing::Block beside{apply.right + 4, apply.top, content.right, apply.bottom, 0};
    EXPECT_TRUE(testing::colour_box(*shot, palette::text_weak, beside, 30)) << "no warning beside Apply";
    // Below it, still inside the window, the footer's link.
    const testing::Block footer{content.left, apply.bottom + 1, content.right, content.bottom, 0};
    const auto link = testing::colour_box(*shot, palette::accent, footer, 30);
    ASSERT_TRUE(link) << "the footer is not in view";
    EXPECT_LT(link->bottom, content.bottom);

    // "Start when I log in" is the lowest switch; under it the autostart
    // error in red, then the paired phones, each "Forget" at the right edge.
    const auto tracks = testing::switch_tracks(*shot, content);
    ASSERT_FALSE(tracks.empty());
    const testing::Block under{content.left, tracks.back().bottom + 1, content.right, apply.top, 0};
    std::vector<testing::Block> forget;
    for (const testing::Block& button : testing::buttons_of(*shot, palette::widget_fill, under))
        if (std::abs(button.right - content.right) <= 2) forget.push_back(button);
    EXPECT_EQ(forget.size(), 2u);
    const auto error = testing::colour_box(*shot, palette::bad, under, 30);
    ASSERT_TRUE(error) << "no autostart error under its switch";
    EXPECT_LT(error->top, tracks.back().bottom + 24);
}

TEST(PairingScreens, LicencesWindowScrolledToItsEndShowsTheLastLine) {
    auto engine = std::make_shared<FakeEngine>();
    RowRange shown;
    float pitch = 0;
    auto shot = shoot(
        engine, onboarded(), [](ReceiverApp& app) { app.ui().licences.open = true; }, 10, "licences-window-end.png",
        [&](std::uint64_t) {
            ImGuiWindow* rows = window_named("##notices");
            if (!rows) return;
            ImGui::SetScrollY(rows, rows->ScrollMax.y);
            pitch = 11.5f + GImGui->Style.ItemSpacing.y;
            shown = visible_rows(rows->Scroll.y, rows->Scroll.y + rows->Size.y, pitch, notice_lines().size());
        });
    ASSERT_TRUE(shot) << shot.error().full();
    EXPECT_EQ(shown.end, notice_lines().size());
    EXPECT_GT(shown.first, 0u);
}

}  // namespace
}  // namespace quorvel::app
