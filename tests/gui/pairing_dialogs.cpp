// The pairing dialogs, the guide's buttons and the paired phones list,
// headless: each drawn in a plain window with the fake engine, clicked where
// its buttons stand (the rightmost of a right-to-left row at the area's right
// edge), with what each click asks of the engine. And the pairing link: it
// shows in no description given to assistive tools and no log line.

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "log_capture.hpp"
#include "screens/code_dialog.hpp"
#include "screens/guide.hpp"
#include "screens/pair_dialog.hpp"
#include "screens/paired_list.hpp"
#include "shell/application.hpp"
#include "theme/accessibility.hpp"
#include "theme/status_line.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// One frame of the guide's body at `step`; what the user asked for in it
// lands in `close` and `new_step`.
void draw_guide(std::size_t step, bool& close, GuideState& guide, engine::EngineApi& engine,
                const engine::EngineSnapshot& snapshot, bool closes_to_tray, std::optional<std::size_t>& new_step) {
    GuideFrame frame;
    frame.step = step;
    guide_window(frame, guide, engine, snapshot, closes_to_tray);
    if (frame.close) close = true;
    if (frame.new_step) new_step = frame.new_step;
}
using testing::FakeEngine;
using testing::GuiDriver;
using Ops = std::vector<std::string>;

struct Drawn {
    ImVec2 end;  // the cursor after the content: just below its last row
    float right = 0;
};

// Draws `body` in a fixed window; returns where its content ended.
Drawn draw_in_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(600, 760));
    ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    Drawn drawn;
    drawn.right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    body();
    drawn.end = ImGui::GetCursorScreenPos();
    ImGui::End();
    return drawn;
}

float button_width_of(std::string_view caption, bool primary) {
    return text_size(caption, TextLook{14, palette::text, primary ? Family::Semibold : Family::Proportional}).x + 28;
}

// The centre of the `index`-th button (0 = rightmost) of the last row, given
// the widths of the buttons from the right.
ImVec2 last_row_button(const Drawn& d, const std::vector<float>& widths, std::size_t index) {
    float right = d.right;
    for (std::size_t i = 0; i < index; ++i) right -= widths[i] + ImGui::GetStyle().ItemSpacing.x;
    return ImVec2(right - widths[index] / 2, d.end.y - ImGui::GetStyle().ItemSpacing.y - 20);
}

Ops click(FakeEngine& engine, const std::function<void()>& body, const std::function<ImVec2(const Drawn&)>& where) {
    GuiDriver gui;
    Drawn drawn;
    const auto frame = [&] { drawn = draw_in_window(body); };
    gui.frame(frame);
    gui.frame(frame);
    engine.clear_operations();
    gui.click(where(drawn), frame);
    return engine.operations();
}

link::CodePairing::Snapshot code_state(bool accepted, std::uint8_t decision) {
    link::CodePairing::Snapshot s;
    s.code = "012345";
    s.phone_accepted = accepted;
    s.decision = decision;
    return s;
}

TEST(PairingDialogs, CodeDialogButtonsAnswerThroughTheEngine) {
    FakeEngine engine;
    // Measured once a frame driver (and its fonts) exists.
    const auto match = [] { return button_width_of("The codes match", true); };
    const auto cancel = [] { return button_width_of("Cancel", false); };
    const auto dialog = [&](link::CodePairing::Snapshot s) {
        return [&engine, s] { confirm_codes_dialog(engine, "Desk phone", s); };
    };
    using link::CodePairing;
    EXPECT_EQ(click(engine, dialog(code_state(true, CodePairing::Undecided)),
                    [&](const Drawn& d) { return last_row_button(d, {match(), cancel()}, 0); }),
              Ops{"confirm_codes"});
    EXPECT_EQ(click(engine, dialog(code_state(false, CodePairing::Undecided)),
                    [&](const Drawn& d) { return last_row_button(d, {match(), cancel()}, 1); }),
              Ops{"cancel_pairing"});
    // Confirmed before the phone accepted: only "Cancel" is left, at the right end.
    EXPECT_EQ(click(engine, dialog(code_state(false, CodePairing::CodesMatch)),
                    [&](const Drawn& d) { return last_row_button(d, {cancel()}, 0); }),
              Ops{"cancel_pairing"});
}

TEST(PairingDialogs, PairDialogCloseCancelsAndTheGuideNavigates) {
    FakeEngine engine;
    PairDialogState pair_state;
    engine::EngineSnapshot snapshot;
    const std::string link = "quorvel://pair?v=2&fp=x&s=y&n=z";
    EXPECT_EQ(click(engine, [&] { pair_dialog(pair_state, engine, snapshot, link, 100s); },
                    [](const Drawn& d) { return last_row_button(d, {button_width_of("Close", false)}, 0); }),
              Ops{"cancel_pairing"});

    const struct {
        std::size_t step;
        std::size_t button;  // from the right
        bool close;
        std::optional<std::size_t> new_step;
    } cases[] = {
        {0, 0, false, 1},             // Next
        {1, 0, false, 2},             // Next
        {1, 1, false, 0},             // Back
        {2, 0, true, std::nullopt},   // Done
        {2, 1, false, 1},             // Back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step * 10 + c.button);
        UiState ui;
        snapshot.pairing = engine::pairing_view::Qr{link, 100s};  // step 2 makes no offer of its own
        bool close = false;
        std::optional<std::size_t> new_step;
        click(engine, [&] { draw_guide(c.step, close, ui.guide, engine, snapshot, true, new_step); }, [&](const Drawn& d) {
            const float primary = button_width_of(c.step == 2 ? "Done" : "Next", true);
            return last_row_button(d, {primary, button_width_of("Back", false)}, c.button);
        });
        EXPECT_EQ(close, c.close);
        EXPECT_EQ(new_step, c.new_step);
    }
}

// The bottom of the QR code drawn in the last frame: its white square's
// lowest solid vertex (half a pixel inside the edge, for the soft fringe).
float qr_bottom(const GuiDriver& gui) {
    const std::vector<ImVec2> white = gui.vertices_of_colour(to_imgui(rgb(255, 255, 255)));
    return white.empty() ? 0.0f : white.back().y + 0.5f;
}

// The top of the first thing drawn in `colour` below the code.
float top_below_code(const GuiDriver& gui, ImU32 colour) {
    const float bottom = qr_bottom(gui);
    for (const ImVec2& v : gui.vertices_of_colour(colour))
        if (v.y > bottom) return v.y;
    return 0.0f;
}

// What follows the code's row starts the given space below the code: the
// row is as high as the code, with the shorter steps column centred on it.
TEST(PairingDialogs, TheSpaceUnderTheCodesRowIsTheOneGiven) {
    FakeEngine engine;
    PairDialogState pair_state;
    const std::string link = "quorvel://pair?v=2&fp=x&s=y&n=z";
    engine::EngineSnapshot lone, with_candidate;
    lone.pairing = with_candidate.pairing = engine::pairing_view::Qr{link, 100s};
    with_candidate.phones.push_back({});
    with_candidate.phones.back().name = "Anna's phone";
    with_candidate.phones.back().protocol = 2;
    UiState ui;
    bool close = false;
    std::optional<std::size_t> new_step;
    enum class Next { CloseButton, Header, WeakText };
    const struct {
        const char* screen;
        std::function<void()> body;
        Next next;
        float space;
        float glyph_room;  // a text's glyphs start a little below its line's top
    } cases[] = {
        {"pair dialog: Close", [&] { pair_dialog(pair_state, engine, lone, link, 100s); }, Next::CloseButton, 14, 0},
        {"pair dialog: Can't scan", [&] { pair_dialog(pair_state, engine, with_candidate, link, 100s); }, Next::Header, 12, 0},
        {"guide: the Wi-Fi hint", [&] { draw_guide(1, close, ui.guide, engine, lone, true, new_step); }, Next::WeakText, 8, 6},
        {"guide: Can't scan", [&] { draw_guide(1, close, ui.guide, engine, with_candidate, true, new_step); }, Next::Header, 12,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        GuiDriver gui;
        for (int i = 0; i < 3; ++i) gui.frame([&] { draw_in_window(c.body); });
        const ImU32 colour = c.next == Next::CloseButton ? to_imgui(palette::outline)
                             : c.next == Next::Header    ? ImGui::GetColorU32(ImGuiCol_Header)
                                                         : to_imgui(palette::text_weak);
        const float bottom = qr_bottom(gui);
        ASSERT_GT(bottom, 196.0f);
        const float space = top_below_code(gui, colour) - bottom;
        EXPECT_GE(space, c.space - 0.5f);
        EXPECT_LE(space, c.space + c.glyph_room + 0.5f);
    }
}

// Draws `body` in a window that fits its content, as the modal host does.
ImGuiWindow* draw_fitted(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::Begin("fitted", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    body();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::End();
    return window;
}

// How far the dot's centre lies below the top of its line's glyphs.
std::optional<float> dot_below_glyphs(const GuiDriver& gui) {
    const std::vector<ImVec2> dot = gui.vertices_of_colour(to_imgui(palette::good));
    if (dot.empty()) return std::nullopt;
    const float dot_y = (dot.front().y + dot.back().y) / 2, dot_x = dot.front().x;
    std::optional<float> top;
    for (const ImVec2& v : gui.vertices_of_colour(to_imgui(palette::text)))
        if (v.x > dot_x + 5 && std::abs(v.y - dot_y) < 15) top = std::min(top.value_or(v.y), v.y);
    if (!top) return std::nullopt;
    return dot_y - *top;
}

// Step 2's box for a connected phone stays within the guide's 500 points
// whatever the phone's name (a long one is cut, whole in its tooltip), and
// its dot is level with its text, as in any centred row.
TEST(PairingDialogs, TheConnectedBoxKeepsTheGuidesWidthAndItsDotLevelWithItsText) {
    FakeEngine engine;
    const std::string plain = "Pixel";
    std::optional<float> level;
    {
        GuiDriver gui;
        gui.frame([&] {
            draw_in_window([&] {
                Row row(Flow::LeftToRight, 40);
                status_line_with_dot(palette::good, "Paired and connected to " + plain);
            });
        });
        level = dot_below_glyphs(gui);
    }
    ASSERT_TRUE(level);
    const std::string long_name(63, 'n');
    for (const std::string& name : {plain, long_name}) {
        SCOPED_TRACE(name);
        engine::EngineSnapshot snapshot;
        snapshot.session.emplace();
        snapshot.session->hello.emplace();
        snapshot.session->hello->name = name;
        UiState ui;
        bool close = false;
        std::optional<std::size_t> new_step;
        GuiDriver gui;
        ImGuiWindow* window = nullptr;
        const auto frame = [&] {
            window = draw_fitted([&] { draw_guide(1, close, ui.guide, engine, snapshot, true, new_step); });
        };
        for (int i = 0; i < 4; ++i) gui.frame(frame);
        EXPECT_NEAR(window->ContentSize.x, 500, 0.5f);
        const auto below = dot_below_glyphs(gui);
        ASSERT_TRUE(below);
        EXPECT_NEAR(*below, *level, 0.5f);

        const std::vector<ImVec2> dot = gui.vertices_of_colour(to_imgui(palette::good));
        gui.move_mouse(ImVec2(dot.front().x + 40, (dot.front().y + dot.back().y) / 2));
        for (int i = 0; i < 40; ++i) gui.frame(frame);  // past the tooltip's delay, if any
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        EXPECT_EQ(tooltip != nullptr && tooltip->Active, name == long_name) << "the whole name, only when cut";
    }
}

// The texts `body` draws in one frame, as ImGui's text log records them.
std::string texts_drawn(const std::function<void()>& body) {
    GuiDriver gui;
    std::string texts;
    gui.frame([&] {
        draw_in_window([&] {
            ImGui::LogToBuffer();
            body();
            texts = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
        });
    });
    return texts;
}

// Step 3 says that closing keeps the camera running in the tray only when
// closing the window does that; otherwise closing ends the program.
TEST(PairingDialogs, StepThreeMentionsTheTrayOnlyWhenClosingKeepsRunningThere) {
    FakeEngine engine;
    engine::EngineSnapshot snapshot;
    snapshot.camera = engine::camera_status::Ready{"Quorvel"};
    for (const bool closes_to_tray : {true, false}) {
        SCOPED_TRACE(closes_to_tray);
        UiState ui;
        bool close = false;
        std::optional<std::size_t> new_step;
        const std::string texts =
            texts_drawn([&] { draw_guide(2, close, ui.guide, engine, snapshot, closes_to_tray, new_step); });
        EXPECT_NE(texts.find("Change lens, resolution and more any time from this window."), std::string::npos);
        EXPECT_EQ(texts.find("Closing it keeps the camera running in the tray.") != std::string::npos, closes_to_tray)
            << texts;
    }
}

TEST(PairingDialogs, ForgetAndPairAPhoneActAtOnce) {
    FakeEngine engine;
    const std::vector<link::PairedPhone> paired = {{"fp-alpha", "alpha", std::nullopt}, {"fp-beta", "Beta", std::nullopt}};
    bool settings_open = true;
    const auto list = [&] { paired_phones_list(engine, paired, settings_open); };
    // Rows are by name in byte order: "Beta" first. Its Forget is the first row's right end.
    EXPECT_EQ(click(engine, list,
                    [&](const Drawn& d) {
                        const float forget = button_width_of("Forget", false);
                        const float rows_top = d.end.y - 3 * (40 + ImGui::GetStyle().ItemSpacing.y);
                        return ImVec2(d.right - forget / 2, rows_top + 20);
                    }),
              Ops{"forget_phone fp-beta"});
    EXPECT_TRUE(settings_open);
    // "Pair a phone" below the list closes the window and makes an offer.
    EXPECT_EQ(click(engine, list,
                    [&](const Drawn& d) {
                        return ImVec2(40, d.end.y - ImGui::GetStyle().ItemSpacing.y - 20);
                    }),
              Ops{"new_pairing_offer"});
    EXPECT_FALSE(settings_open);
}

TEST(PairingDialogs, TheLinkIsInNoDescriptionAndNoLogLine) {
    FakeEngine engine;
    PairDialogState pair_state;
    engine::EngineSnapshot snapshot;
    const std::string secret = "c2VjcmV0LXBhcnQtb2YtbGluaw";
    const std::string link = "quorvel://pair?v=2&fp=AAAA&s=" + secret + "&n=Desk";
    snapshot.phones.push_back({});
    snapshot.phones.back().name = "Anna's phone";
    snapshot.phones.back().protocol = 2;
    RecordingSink sink;
    ScopedAccessibilitySink installed(sink);
    testing::LogCapture logs[] = {testing::LogCapture("quorvel_app"), testing::LogCapture("quorvel_receiver::engine")};
    GuiDriver gui;
    for (int i = 0; i < 4; ++i) {
        gui.frame([&] { draw_in_window([&] { pair_dialog(pair_state, engine, snapshot, link, 250s); }); });
        // Hovering the code shows no tooltip with it either.
        gui.move_mouse(ImVec2(130, 180));
    }
    ASSERT_FALSE(sink.descriptions.empty());
    for (const Description& d : sink.descriptions) {
        EXPECT_EQ(d.label.find(secret), std::string::npos) << d.label;
        EXPECT_EQ(d.state.find(secret), std::string::npos) << d.state;
    }
    for (const auto& log : logs) EXPECT_EQ(log.count_containing(secret), 0u);
}

}  // namespace
}  // namespace quorvel::app
