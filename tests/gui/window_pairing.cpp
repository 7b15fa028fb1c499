// Pairing through the window, end to end: the real program's screens on a
// real engine, the test phone over TLS on loopback, the pointer of the test's
// X server. By code: the user clicks "The codes match" where the code dialog
// lights it. By QR code: the grid painted in the pair dialog is read back
// from the framebuffer and must be the offer's link, module for module; the
// test phone is given the secret of that link. Both end with a paired phone
// whose video reaches the preview.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "core/base64.hpp"
#include "drawn_blocks.hpp"
#include "engine_harness.hpp"
#include "link/pairing_offer.hpp"
#include "platform/qr_encoder.hpp"
#include "screens/pair_dialog.hpp"
#include "screens/qr_painter.hpp"
#include "shell/application.hpp"
#include "shell/screenshot.hpp"
#include "window_fixture.hpp"
#include "x11_probe.hpp"

// Last: Xlib's macros would rename what the headers above declare.
#include "x11_pointer.hpp"
#undef None
#undef Status

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using testing::near;
using testing::pixel;

link::SocketAddress loopback(std::uint16_t port) { return *link::SocketAddress::parse("127.0.0.1:" + std::to_string(port)); }

ImGuiWindow* window_named(std::string_view part) {
    for (ImGuiWindow* window : GImGui->Windows)
        if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) return window;
    return nullptr;
}

// Runs the real window on `engine` until `step` (after each frame) says it
// is done, or a minute of frames has passed; the last frame goes to `png`.
bool run_app(engine::Engine& engine, const std::string& png, const std::function<bool(std::uint64_t)>& step) {
    AppDeps deps;
    deps.load_settings = [] {
        Settings s = testing::EngineHarness::small_settings();
        s.onboarded = true;
        return s;
    };
    deps.start_engine = [&engine](const Settings&) -> std::shared_ptr<engine::EngineApi> {
        return std::make_shared<engine::Engine>(engine);
    };
    deps.arguments = {"quorvel-app"};
    bool done = false;
    auto ran = testing::capture_window(
        testing::test_window_options(),
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> { return create_app(context, std::move(deps)); },
        [&](std::uint64_t frame) {
            done = step(frame);
            return !done && frame < 1800;
        },
        testing::screenshot_dir() / png);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().full());
    return done;
}

// Paired and the phone's test picture in the preview (the idle screen is black and white).
bool streaming(engine::Engine& engine, const engine::EngineSnapshot& s) {
    if (!s.session || s.session->frames_received == 0 || !std::holds_alternative<engine::pairing_view::None>(s.pairing))
        return false;
    const auto frame = engine.preview()->latest_preview();
    return frame && testing::colourful_share(*frame) > 0.3;
}

TEST(WindowPairing, ByCodeTheUserClicksTheCodesMatch) {
    testing::EngineHarness harness;
    auto phone = phone::PhoneProcess::start({"--code-answer", "accept"});
    ASSERT_TRUE(phone) << phone.error().full();
    auto identity = link::load_identity_in(harness.identity_dir());
    ASSERT_TRUE(identity) << identity.error().full();
    engine::Engine& engine = harness.start(*identity);

    testing::X11Probe x11;
    testing::XPointer pointer;
    std::optional<std::string> shown_code;
    std::uint64_t pressed_at = 0;
    std::optional<testing::Block> last_seen;
    int steady_frames = 0;
    const bool done = run_app(engine, "window-paired-by-code.png", [&](std::uint64_t frame) {
        if (frame == 3) engine.connect_to(engine::connect_target::Address{loopback((*phone)->port())});
        const auto s = engine.snapshot();
        if (const auto* code = std::get_if<engine::pairing_view::Code>(&s.pairing);
            code && code->state.code && !pressed_at) {
            // Clicked where the button is lit, once it has stood still for
            // five frames (the dialog takes a few frames to find its place
            // and size, and a slow build can draw two alike on the way).
            const auto button = testing::codes_match_button(read_framebuffer(1280, 800));
            steady_frames = button && last_seen && *button == *last_seen ? steady_frames + 1 : 0;
            if (button && steady_frames >= 5) {
                shown_code = code->state.code;
                const ImVec2 at(static_cast<float>(button->centre_x()), static_cast<float>(button->centre_y()));
                if (auto window = x11.find("Quorvel"); window && pointer.move_into(*window, at)) {
                    pointer.button(true);
                    pressed_at = frame;
                }
            }
            last_seen = button;
        }
        if (pressed_at && frame == pressed_at + 2) pointer.button(false);
        return streaming(engine, s);
    });
    ASSERT_TRUE(shown_code) << "no code dialog";
    auto phone_code = (*phone)->wait_for("pair-code", 10s);
    ASSERT_TRUE(phone_code);
    EXPECT_EQ(phone_code->get("code"), *shown_code);
    ASSERT_TRUE(done) << "no paired, streaming phone";
    const auto s = engine.snapshot();
    ASSERT_EQ(s.paired.size(), 1u);
    EXPECT_EQ(s.paired[0].fingerprint, (*phone)->fingerprint());
}

// The painted grid inside the pair dialog, read from the framebuffer.
std::optional<platform::QrGrid> read_drawn_grid(const RgbaImage& image, ImVec2 square_min, int width) {
    const float m = qr_module_size(pairing_qr_size, width);
    platform::QrGrid grid;
    grid.width = width;
    for (int r = 0; r < width; ++r)
        for (int c = 0; c < width; ++c) {
            const int x = static_cast<int>(square_min.x + 2.5f * m + (c + 0.5f) * m);
            const int y = static_cast<int>(square_min.y + 2.5f * m + (r + 0.5f) * m);
            grid.dark.push_back(pixel(image, x, y).r < 128);
        }
    return grid;
}

TEST(WindowPairing, ByQrThePhoneScansTheDrawnCode) {
    testing::EngineHarness harness;
    auto identity = link::load_identity_in(harness.identity_dir());
    ASSERT_TRUE(identity) << identity.error().full();
    engine::Engine& engine = harness.start(*identity);

    std::optional<std::string> read_link;
    Result<std::unique_ptr<phone::PhoneProcess>> phone = fail("not started");
    const bool done = run_app(engine, "window-paired-by-qr.png", [&](std::uint64_t frame) {
        if (frame == 3) engine.new_pairing_offer();
        const auto s = engine.snapshot();
        const auto* offer = std::get_if<engine::pairing_view::Qr>(&s.pairing);
        if (offer && !read_link && frame > 6) {
            // The dialog's QR square sits at its content's top left, below the title.
            ImGuiWindow* dialog = window_named("##pair");
            if (!dialog) return false;
            const RgbaImage image = read_framebuffer(1280, 800);
            // Find the square's corner: the first white pixel scanning the dialog's content.
            const int x0 = static_cast<int>(dialog->Pos.x + 26), y_from = static_cast<int>(dialog->Pos.y + 26);
            int top = -1;
            for (int y = y_from; y < y_from + 120 && top < 0; ++y)
                if (near(pixel(image, x0 + 98, y), rgb(255, 255, 255), 0)) top = y;
            if (top < 0) return false;
            // Which link the drawn grid is: the offer's, module for module.
            const auto expected = platform::encode_qr(offer->uri);
            const auto drawn = read_drawn_grid(image, ImVec2(static_cast<float>(x0), static_cast<float>(top)),
                                               expected->width);
            if (drawn->dark != expected->dark) return false;
            read_link = offer->uri;
            // The phone scans it: the secret is the link's "s" value.
            const auto s_at = read_link->find("&s=") + 3;
            const auto secret_text = read_link->substr(s_at, read_link->find('&', s_at) - s_at);
            phone = phone::PhoneProcess::start({"--pair-secret", secret_text});
            if (!phone) return true;
            auto secret = base64url_decode(secret_text);
            link::PairingSecret bytes{};
            std::copy_n(secret->begin(), bytes.size(), bytes.begin());
            // What discovery lists for a phone announcing the offer's tag.
            link::DiscoveredPhone scanner;
            scanner.name = "Test Phone";
            scanner.address = loopback((*phone)->port());
            scanner.protocol = 2;
            scanner.pair_tag = link::pairing_offer_tag(bytes);
            engine.state().lock()->phones = {scanner};
        }
        return phone && streaming(engine, s);
    });
    ASSERT_TRUE(read_link) << "the drawn QR code never matched the offer's link";
    ASSERT_TRUE(phone) << phone.error().full();
    ASSERT_TRUE(done) << "no paired, streaming phone";
    const auto s = engine.snapshot();
    ASSERT_EQ(s.paired.size(), 1u);
    EXPECT_EQ(s.paired[0].fingerprint, (*phone)->fingerprint());
}

}  // namespace
}  // namespace quorvel::app
