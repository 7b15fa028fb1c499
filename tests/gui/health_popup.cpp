// The connection-health pop-up of the whole program in a real window under
// Xvfb stays inside the window, at the default size with a banner shown and
// at the smallest size, and the wheel brings its last row into view.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_engine.hpp"
#include "onboarded_deps.hpp"
#include "phone_state.hpp"
#include "theme/accessibility.hpp"
#include "theme/focus_chain.hpp"
#include "window_fixture.hpp"

// Xlib's macros last, after every header that could meet them.
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include "x11_pointer.hpp"

namespace quorvel::app {
namespace {

// The whole program's window (on a fake engine whose phone streams), its
// health pill clicked and the wheel turned over the pop-up with the X
// server's real pointer, as a user would. What the pop-up's ImGui window
// covers is read after each frame.
struct HealthPopupRun {
    ImRect popup;                 // after it opened
    ImRect scrolled;              // after the wheel
    float content_end = 0;        // where the scrolled content ends
    bool opened = false;
};

HealthPopupRun open_health_popup(ImVec2 size, bool banner, const std::string& png) {
    auto engine = std::make_shared<testing::FakeEngine>();
    engine::EngineSnapshot snapshot = testing::streaming_snapshot(100);
    snapshot.session->rtt_ms = 24;
    if (banner) snapshot.camera = engine::camera_status::NotSetUp{"The virtual camera isn't installed."};
    engine->set_snapshot(snapshot);
    std::vector<std::uint8_t> rgba(64 * 36 * 4, 128);
    engine->preview()->set(64, 36, std::move(rgba));

    RecordingSink sink;
    ScopedAccessibilitySink scoped(sink);
    testing::XPointer pointer;
    HealthPopupRun run;
    std::optional<ImVec2> pill;
    std::uint64_t clicked = 0;
    const auto popup_window = []() -> ImGuiWindow* {
        const ImGuiContext& g = *GImGui;
        return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
    };
    const auto at = [&](ImVec2 point) { pointer.move_into(glfwGetX11Window(glfwGetCurrentContext()), point, false); };
    app::WindowOptions options = testing::test_window_options();
    options.inner_size = size;
    const auto shot = testing::capture_window(
        options, testing::app_maker(testing::onboarded_deps(engine, true)),
        [&](std::uint64_t n) {
            if (!pill && n > 3) {
                for (const Description& d : sink.descriptions)
                    if (d.label.starts_with("Connection stats"))
                        for (const FocusChain::Entry& e : focus_chain().last_frame())
                            if (e.id == d.id) pill = e.rect.GetCenter();
                if (pill) {
                    clicked = n;
                    at(*pill);
                }
            }
            sink.clear();
            if (!pill) return n < 300;
            if (n == clicked + 2) pointer.button(true);
            if (n == clicked + 3) pointer.button(false);
            ImGuiWindow* popup = popup_window();
            if (n == clicked + 8) {
                run.opened = popup != nullptr;
                if (!popup) return false;
                run.popup = popup->Rect();
                at(run.popup.GetCenter());
            }
            if (n > clicked + 10 && n < clicked + 50) pointer.wheel(false);
            if (n == clicked + 56 && popup) {
                run.scrolled = popup->Rect();
                // The content's end, in the pop-up or in an area of its own.
                for (ImGuiWindow* w : GImGui->Windows)
                    if (w->RootWindow == popup) run.content_end = std::max(run.content_end, w->DC.CursorMaxPos.y);
            }
            return n < clicked + 56;
        },
        testing::screenshot_dir() / png);
    EXPECT_TRUE(shot) << (shot ? "" : shot.error().full());
    EXPECT_TRUE(pill) << "no health pill";
    return run;
}

TEST(HealthPopup, StaysInsideTheWindowAndScrollsToItsLastRow) {
    struct Case {
        ImVec2 size;
        bool banner;
    };
    for (const Case c : {Case{{1280, 800}, true}, Case{{960, 600}, false}}) {
        const std::string name = fmt::format("health-popup-{}x{}{}", c.size.x, c.size.y, c.banner ? "-banner" : "");
        SCOPED_TRACE(name);
        const HealthPopupRun run = open_health_popup(c.size, c.banner, name + ".png");
        ASSERT_TRUE(run.opened) << "the pill opens the pop-up";
        const ImRect window(ImVec2(0, 0), c.size);
        EXPECT_TRUE(window.Contains(run.popup)) << run.popup.Min.y << " to " << run.popup.Max.y;
        EXPECT_TRUE(window.Contains(run.scrolled)) << run.scrolled.Min.y << " to " << run.scrolled.Max.y;
        EXPECT_LE(run.content_end, run.scrolled.Max.y) << "the wheel brings the last row into the pop-up";
    }
}

}  // namespace
}  // namespace quorvel::app
