// The central panel in a real window under Xvfb, looked at through its
// pixels: the waiting screen, the test phone's moving picture inside the
// rounded video rectangle with its badges, a portrait picture fitted to the
// height, the connection-health pop-up with its sparklines (opened by a real
// click), and banners pushing the video down. Each frame is also written to
// build/screenshots/ to be looked at.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine_fakes.hpp"
#include "engine_harness.hpp"
#include "fake_engine.hpp"
#include "panels/phones_menu.hpp"
#include "panels/preview_fit.hpp"
#include "phone_state.hpp"
#include "shell/application.hpp"
#include "shell/screenshot.hpp"
#include "shell/window.hpp"
#include "trusted_phone.hpp"
#include "window_fixture.hpp"

// Xlib's macros (None, Status, ...) last, after every header that could meet them.
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include "x11_pointer.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::near;
using testing::pixel;

// The 1280 x 800 window's central area, less its 16-point margins.
const ImRect central(ImVec2(16, 56 + 16), ImVec2(1280 - 360 - 16, 800 - 34 - 16));

ImRect expected_video(bool live, bool whole_box, float aspect = 16.0f / 9.0f) {
    return video_rect(central, live ? lens_row_reserve : 0, strip_reserve(central.GetWidth()), aspect, whole_box);
}

// Moves the X server's pointer over the window whose frame is being drawn,
// leaving the keyboard where it is.
void point_at(testing::XPointer& pointer, ImVec2 at) {
    pointer.move_into(glfwGetX11Window(glfwGetCurrentContext()), at, false);
}

// Runs the program's window on `deps`; `frame` sees each frame's number and
// says whether to go on; the last frame drawn is returned and written to `name`.
Result<RgbaImage> run(AppDeps deps, const std::string& name, const std::function<bool(std::uint64_t)>& frame,
                      std::uint64_t limit = 3000, ReceiverApp** app = nullptr) {
    return testing::capture_window(
        testing::test_window_options(), testing::app_maker(std::move(deps), [app](ReceiverApp& made) {
            if (app) *app = &made;
        }),
        [&](std::uint64_t n) { return n < limit && frame(n); }, testing::screenshot_dir() / name);
}

AppDeps fake_deps(std::shared_ptr<engine::EngineApi> engine) {
    AppDeps deps;
    deps.load_settings = [] {
        Settings s;
        s.onboarded = true;  // no guide over the panel
        return s;
    };
    deps.start_engine = [engine](const Settings&) { return engine; };
    return deps;
}

bool colourful(Rgba c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 80; }

// Share of strongly coloured pixels in a rectangle.
double colourful_share(const RgbaImage& image, const ImRect& r) {
    std::size_t strong = 0, all = 0;
    for (int y = int(r.Min.y); y < int(r.Max.y); y += 2)
        for (int x = int(r.Min.x); x < int(r.Max.x); x += 2, ++all) strong += colourful(pixel(image, x, y));
    return all ? double(strong) / double(all) : 0;
}

std::size_t pixels_near(const RgbaImage& image, const ImRect& r, Rgba colour, int tolerance = 12) {
    std::size_t count = 0;
    for (int y = int(r.Min.y); y < int(r.Max.y); ++y)
        for (int x = int(r.Min.x); x < int(r.Max.x); ++x) count += near(pixel(image, x, y), colour, tolerance);
    return count;
}

std::size_t bright_pixels(const RgbaImage& image, const ImRect& r) {
    std::size_t count = 0;
    for (int y = int(r.Min.y); y < int(r.Max.y); ++y)
        for (int x = int(r.Min.x); x < int(r.Max.x); ++x) count += pixel(image, x, y).r > 200 && pixel(image, x, y).g > 200;
    return count;
}

std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b, const ImRect& r) {
    std::size_t count = 0;
    for (int y = int(r.Min.y); y < int(r.Max.y); y += 2)
        for (int x = int(r.Min.x); x < int(r.Max.x); x += 2) count += !near(pixel(a, x, y), pixel(b, x, y), 24);
    return count;
}

TEST(PreviewPanel, IdleShowsTheWaitingScreenInTheOutputShape) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot idle;
    idle.settings.onboarded = true;
    engine->set_snapshot(idle);
    const auto shot = run(fake_deps(engine), "preview-idle.png", [](std::uint64_t n) { return n < 5; });
    ASSERT_TRUE(shot) << shot.error().full();
    const ImRect video = expected_video(false, false);
    const ImVec2 c = video.GetCenter();
    // Black inside, the panel's fill outside its left and right.
    EXPECT_TRUE(near(pixel(*shot, int(video.Min.x) + 30, int(video.Min.y) + 30), rgb(0, 0, 0)));
    EXPECT_TRUE(near(pixel(*shot, int(video.Min.x) - 4, int(c.y)), palette::panel_fill));
    EXPECT_TRUE(near(pixel(*shot, int(video.Max.x) + 4, int(c.y)), palette::panel_fill));
    // The rounded corner leaves the very corner pixel to the panel.
    EXPECT_FALSE(near(pixel(*shot, int(video.Min.x), int(video.Min.y)), rgb(0, 0, 0), 4));
    // The logo above the centre, the title below it, then the pulsing accent dot.
    EXPECT_GT(bright_pixels(*shot, ImRect(ImVec2(c.x - 150, c.y + 24), ImVec2(c.x + 150, c.y + 50))), 40u);
    EXPECT_GT(colourful_share(*shot, ImRect(ImVec2(c.x - 40, c.y - 88), ImVec2(c.x + 40, c.y - 6))), 0.2);
    std::size_t dot = 0;
    for (int y = int(c.y) + 60; y < int(c.y) + 120; ++y)
        for (int x = int(c.x) - 6; x <= int(c.x) + 6; ++x) {
            const Rgba p = pixel(*shot, x, y);
            dot += p.r > 60 && p.g > 40 && p.b < 20 && p.r > p.g;
        }
    EXPECT_GT(dot, 10u) << "the accent dot under the help line";
}

// The test phone streams into a real engine; the window shows its picture.
struct Streaming {
    testing::EngineHarness harness;
    std::optional<testing::TrustedPhone> phone;
    engine::Engine* engine = nullptr;

    explicit Streaming(std::vector<std::string> options) {
        auto trusted = testing::start_trusted_phone(options, harness.identity_dir());
        if (!trusted) {
            ADD_FAILURE() << trusted.error().full();
            return;
        }
        phone = std::move(*trusted);
        engine = &harness.start(phone->identity);
        engine->connect_to(engine::connect_target::Address{
            *link::SocketAddress::parse("127.0.0.1:" + std::to_string(phone->process->port()))});
    }
    AppDeps deps() {
        // The harness owns the engine; the window only borrows it.
        return fake_deps(std::shared_ptr<engine::EngineApi>(std::shared_ptr<void>(), engine));
    }
    bool streaming() const {
        const auto s = engine->snapshot();
        return s.session && s.session->state && s.session->stream_format && s.session->frames_received > 30;
    }
};

TEST(PreviewPanel, StreamingShowsTheMovingPictureInTheRoundedRectangleWithItsBadges) {
    Streaming stream({});
    ASSERT_NE(stream.engine, nullptr);
    std::optional<RgbaImage> earlier;
    std::optional<std::uint64_t> since;
    const auto shot = run(stream.deps(), "preview-streaming.png", [&](std::uint64_t n) {
        if (!since && stream.streaming()) since = n;
        if (since && n == *since + 20) {
            int w = 0, h = 0;
            glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
            earlier = read_framebuffer(w, h);
        }
        return !since || n < *since + 50;
    });
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_TRUE(earlier) << "the phone never streamed";
    // Landscape 640 x 360 phone in a 640 x 360 output: fit width, the output's shape.
    const ImRect video = expected_video(true, false);
    const ImRect inner(ImVec2(video.Min.x + 20, video.Min.y + 50), ImVec2(video.Max.x - 20, video.Max.y - 50));
    EXPECT_GT(colourful_share(*shot, inner), 0.3) << "the test picture fills the video rectangle";
    EXPECT_GT(differing_pixels(*earlier, *shot, inner), 100u) << "and moves";
    EXPECT_FALSE(colourful(pixel(*shot, int(video.Min.x) + 1, int(video.Min.y) + 1))) << "rounded corner";
    EXPECT_FALSE(colourful(pixel(*shot, int(video.Max.x) - 2, int(video.Max.y) - 2))) << "rounded corner";
    EXPECT_FALSE(colourful(pixel(*shot, int(video.Max.x) + 3, int(video.GetCenter().y)))) << "nothing outside";
    // The badges: dark pills with light text at the top left (status), the
    // top right (health) and the bottom left (format), and the fit pill.
    const auto has_badge = [&](ImRect r) { return bright_pixels(*shot, r) > 15; };
    EXPECT_TRUE(has_badge(ImRect(ImVec2(video.Min.x + 12, video.Min.y + 12), ImVec2(video.Min.x + 140, video.Min.y + 36))));
    EXPECT_TRUE(has_badge(ImRect(ImVec2(video.Max.x - 110, video.Min.y + 12), ImVec2(video.Max.x - 12, video.Min.y + 42))));
    EXPECT_TRUE(has_badge(ImRect(ImVec2(video.Min.x + 12, video.Max.y - 40), ImVec2(video.Min.x + 300, video.Max.y - 12))));
    EXPECT_TRUE(has_badge(ImRect(ImVec2(video.Max.x - 170, video.Max.y - 42), ImVec2(video.Max.x - 12, video.Max.y - 12))));
}

TEST(PreviewPanel, APortraitPictureFitsTheHeightWithoutTheOutputsBorders) {
    Streaming stream({"--width", "360", "--height", "640"});
    ASSERT_NE(stream.engine, nullptr);
    std::optional<std::uint64_t> since;
    const auto shot = run(stream.deps(), "preview-portrait.png", [&](std::uint64_t n) {
        if (!since && stream.streaming()) since = n;
        return !since || n < *since + 30;
    });
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_TRUE(since) << "the phone never streamed";
    // Auto picks the height for a portrait picture: the whole box, the picture
    // 9:16 in its middle, cut out of the output's side borders.
    const ImRect video = expected_video(true, true);
    const float image_width = video.GetHeight() * 360.0f / 640.0f;
    const float cx = video.GetCenter().x, cy = video.GetCenter().y;
    const ImRect image(ImVec2(cx - image_width / 2, video.Min.y), ImVec2(cx + image_width / 2, video.Max.y));
    // The test picture's outer bars (white at the left, blue at the right)
    // reach the image's edges: the output's black side borders are cut off.
    for (int y = int(image.Min.y) + 40; y < int(image.Max.y) - 140; y += 20) {
        EXPECT_FALSE(near(pixel(*shot, int(image.Min.x) + 3, y), rgb(0, 0, 0), 40)) << y;
        EXPECT_FALSE(near(pixel(*shot, int(image.Max.x) - 4, y), rgb(0, 0, 0), 40)) << y;
    }
    EXPECT_TRUE(near(pixel(*shot, int(image.Min.x) - 30, int(cy)), rgb(0, 0, 0), 6)) << "black box beside it";
    EXPECT_TRUE(near(pixel(*shot, int(image.Max.x) + 30, int(cy)), rgb(0, 0, 0), 6));
}

// The shared streaming phone after `frames` frames, its latency wandering
// and a frame skipped now and then, so the health window has series to draw.
engine::EngineSnapshot fake_session(std::uint64_t frames) {
    engine::EngineSnapshot s = testing::streaming_snapshot(frames);
    s.session->rtt_ms = 20 + 15 * std::sin(double(frames) / 40);
    s.session->frames_skipped = frames / 100;
    return s;
}

void fill_preview(FakeEngine& engine) {
    std::vector<std::uint8_t> rgba(640 * 360 * 4);
    for (std::size_t y = 0; y < 360; ++y)
        for (std::size_t x = 0; x < 640; ++x) {
            std::uint8_t* p = &rgba[(y * 640 + x) * 4];
            p[0] = std::uint8_t(x * 255 / 640), p[1] = std::uint8_t(y * 255 / 360), p[2] = 160, p[3] = 255;
        }
    engine.preview()->set(640, 360, std::move(rgba));
}

TEST(PreviewPanel, TheHealthPillOpensTheHealthWindowWithSparklines) {
    auto engine = std::make_shared<FakeEngine>();
    engine->set_snapshot(fake_session(1));
    fill_preview(*engine);
    testing::XPointer pointer;
    const ImRect video = expected_video(true, false);
    const ImVec2 pill(video.Max.x - 30, video.Min.y + 27);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> clicked_at;
    const auto shot = run(fake_deps(engine), "preview-health.png", [&](std::uint64_t n) {
        engine->set_snapshot(fake_session(n));
        if (!clicked_at && std::chrono::steady_clock::now() - start > 6s) {
            clicked_at = n;
            point_at(pointer, pill);
        }
        if (clicked_at && n == *clicked_at + 2) pointer.button(true);
        if (clicked_at && n == *clicked_at + 3) pointer.button(false);
        if (clicked_at && n == *clicked_at + 4) point_at(pointer, ImVec2(20, 20));  // no hover over the popup
        return !clicked_at || n < *clicked_at + 8;
    });
    ASSERT_TRUE(shot) << shot.error().full();
    // The pop-up hangs 6 below the pill, right edges aligned, 320 wide.
    const float right = video.Max.x - 12, top = video.Min.y + 12 + 30 + 6;
    const ImRect popup(ImVec2(right - 320, top), ImVec2(right, top + 300));
    EXPECT_TRUE(near(pixel(*shot, int(popup.Min.x) + 6, int(popup.Min.y) + 6), palette::window_fill, 3))
        << "the pop-up's fill";
    EXPECT_GT(pixels_near(*shot, popup, palette::accent, 40), 60u) << "accent sparklines";
    EXPECT_GT(bright_pixels(*shot, popup), 200u) << "headings and values";
}

TEST(PreviewPanel, BannersPushTheVideoDown) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot s = fake_session(100);
    s.camera = engine::camera_status::NotSetUp{"The virtual camera isn't installed on this computer."};
    s.session->capabilities.audio = link::AudioCapabilities{};
    s.session->state->mic_permission = "denied";
    engine->set_snapshot(s);
    fill_preview(*engine);
    const auto shot = run(fake_deps(engine), "preview-banners.png", [](std::uint64_t n) { return n < 5; });
    ASSERT_TRUE(shot) << shot.error().full();
    // Two banners outlined in `caution` span the panel from its top.
    const int x = int(central.GetCenter().x);
    std::vector<int> strokes;
    for (int y = int(central.Min.y); y < int(central.Max.y); ++y)
        if (near(pixel(*shot, x, y), palette::caution, 30)) strokes.push_back(y);
    ASSERT_GE(strokes.size(), 4u) << "top and bottom edges of two banners";
    EXPECT_TRUE(near(pixel(*shot, int(central.Min.x), strokes.front() + 20), palette::caution, 40) ||
                near(pixel(*shot, int(central.Min.x) + 1, strokes.front() + 20), palette::caution, 40))
        << "the banner spans from the panel's left edge";
    // The picture starts below the last banner, not at the panel's top.
    int first_picture = -1;
    for (int y = strokes.back() + 3; y < int(central.Max.y); ++y)
        if (colourful(pixel(*shot, x, y))) {
            first_picture = y;
            break;
        }
    EXPECT_GT(first_picture, strokes.back());
    EXPECT_FALSE(colourful(pixel(*shot, x, int(central.Min.y) + 30)));
}

RgbaImage current_frame() {
    int w = 0, h = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
    return read_framebuffer(w, h);
}

TEST(PreviewPanel, ThePickerOpensThePhonesMenuWithTheAddressSectionAndItsError) {
    auto engine = std::make_shared<FakeEngine>();
    engine::EngineSnapshot s;
    s.settings.onboarded = true;
    s.phones = {testing::phone("Pixel 8", "10.0.0.1", 7310, 1), testing::phone("Old phone", "10.0.0.3", 7310, 2, 1),
                testing::phone("Tablet of the living room, the one by the window with the cracked case", "10.0.0.2",
                               7310)};
    link::PairedPhone paired;
    paired.fingerprint = link::fingerprint_text(testing::fingerprint_of(1));
    s.paired = {paired};
    engine->set_snapshot(s);
    testing::XPointer pointer;
    ReceiverApp* app = nullptr;
    const ImVec2 picker(640, 28);
    std::optional<ImVec2> section;
    std::optional<std::string> error;  // read while the application object lives
    const auto shot = run(
        fake_deps(engine), "phones-menu.png",
        [&](std::uint64_t n) {
            if (n == 3) point_at(pointer, picker);
            if (n == 5) pointer.button(true);
            if (n == 6) pointer.button(false);
            if (n == 12) {
                // The address section's bar: the theme's header colour, inside the pop-up.
                const RgbaImage frame = current_frame();
                const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Header);
                const Rgba want{std::uint8_t(colour & 0xFF), std::uint8_t((colour >> 8) & 0xFF),
                                std::uint8_t((colour >> 16) & 0xFF), 255};
                for (int y = 700; y > 70 && !section; --y)
                    if (near(pixel(frame, 640, y), want, 1)) section = ImVec2(640, float(y) - 8);
                if (section) point_at(pointer, *section);
            }
            if (n == 14 && section) pointer.button(true);
            if (n == 15 && section) pointer.button(false);
            if (n == 16) point_at(pointer, ImVec2(1000, 300));
            if (n == 20 && app) {
                app->ui().phones_menu.address_text = "phone.local";
                connect_by_address(app->ui().phones_menu, *engine);
            }
            if (n == 21 && app) error = app->ui().phones_menu.address_error;
            return n < 26;
        },
        3000, &app);
    ASSERT_TRUE(shot) << shot.error().full();
    ASSERT_TRUE(section) << "the menu's address section was not found";
    EXPECT_EQ(error, "not an IP address or IP:port: phone.local");
    // The pop-up, 340 wide and centred under the picker, holds the error line in red.
    const ImRect popup(ImVec2(640 - 170, 56), ImVec2(640 + 170, 790));
    EXPECT_GT(pixels_near(*shot, popup, palette::bad, 40), 20u) << "the error line";
    EXPECT_GT(pixels_near(*shot, popup, palette::good, 30) + pixels_near(*shot, popup, palette::accent, 10), 30u)
        << "the accent buttons";
    EXPECT_TRUE(engine->operations().empty()) << "an unreadable address reaches no engine";
}

}  // namespace
}  // namespace quorvel::app
