// The bottom strip drawn by the program's own code: headless for its clicks
// and keys (a fake engine records what they ask), under Xvfb for how it
// looks, and against the test phone for a real recording, snapshot and
// deletion.

#include <gtest/gtest.h>

#include <gst/gst.h>
#include <spawn.h>
#include <sys/wait.h>

#include <GLFW/glfw3.h>

#include <fstream>
#include <thread>

#include "../e2e/engine_harness.hpp"
#include "../e2e/trusted_phone.hpp"
#include "captures/capture_actions.hpp"
#include "captures/captures_housekeeping.hpp"
#include "captures/strip.hpp"
#include "captures/strip_layout.hpp"
#include "fake_engine.hpp"
#include "gui_driver.hpp"
#include "media/capture/recorder.hpp"
#include "media/video/preview_slot.hpp"
#include "panels/preview_fit.hpp"
#include "phone_state.hpp"
#include "scoped_env.hpp"
#include "shell/app_exit.hpp"
#include "shell/application.hpp"
#include "shell/screens.hpp"
#include "shell/screenshot.hpp"
#include "stall.hpp"
#include "storage/folders.hpp"
#include "temp_dir.hpp"
#include "window_fixture.hpp"

// Draws the strip in a bare host window, clicks and types at positions worked out from its layout,
// then checks the strip's state, the operations the engine was asked for, files or pixels. A frame
// reads the engine's snapshot, runs the captures' housekeeping and then draws, so the result of a
// click may need another frame to show. The coordinates are sums of the same parts: 16 points of
// origin, 14 of margin, an 18-point heading, an 8-point gap and a 40-point button row. A change to
// the strip's layout has to be followed in those sums. The fixtures build on one another, with
// slow file work swapped for blocks that a test releases.
extern char** environ;

namespace quorvel::app {
namespace {

// GLib reads the data folder once per process, so the Trash of this run is
// chosen before anything can ask: a folder of its own, removed at the end.
const std::filesystem::path& trash_home() {
    // A function-local static runs its initialiser once, so the folder is made and the variable
    // set on the first call, and later calls return the same path.
    static const std::filesystem::path home = [] {
        char name[] = "/tmp/quorvel-strip-trash-XXXXXX";
        const char* made = ::mkdtemp(name);
        // mkdtemp gives null when it can't make the folder. The data home then points at a path
        // that isn't expected to exist, so that deletions aren't aimed at the user's own Trash.
        std::filesystem::path path = made ? made : "/nonexistent";
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(trash_home(), ec);
        });
        return path;
    }();
    return home;
}
// Calling trash_home() from a namespace-scope initialiser sets the variable during start-up,
// before a test body runs. Nothing reads the value, hence maybe_unused; removing the line would
// delay the choice until the first test that names trash_home().
[[maybe_unused]] const bool trash_chosen = !trash_home().empty();

using namespace std::chrono_literals;
using testing::FakeEngine;
using testing::GuiDriver;
using testing::Stall;
using testing::TempDir;

// The strip's frame as the preview panel draws it: 14 points of margin
// around a child area that the strip fills.
// Returns the height the strip's content took.
float draw_strip_host(ReceiverApp& app, const engine::EngineSnapshot& snapshot, ImVec2 origin, ImVec2 size) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The host window covers the whole display, so the strip can be placed by screen coordinates
    // and the tests can click at those same coordinates.
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##host", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    const ImVec2 max(origin.x + size.x, origin.y + size.y);
    paint_frame(ImGui::GetWindowDrawList(), origin, max, themed(palette::window_fill), themed(palette::line), 14);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 14, origin.y + 14));
    ImGui::BeginChild("##strip", ImVec2(size.x - 28, size.y - 28), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    // The strip gets the corners of the outer frame, not those of the child it draws in. It also
    // gets the app's own state by reference, which is why tests can set or read app.ui() between
    // frames.
    show_strip(origin, max, app.ui().strip, app.ui().effects_tab.pending_effects, app.engine(), snapshot);
    const ImGuiWindow* strip = ImGui::GetCurrentWindow();
    // The cursor's furthest point less its start is the height the content wanted, even where the
    // child is shorter and cuts it off. It has to be read before EndChild, while the strip's child
    // is still the current window.
    const float height = strip->DC.CursorMaxPos.y - strip->DC.CursorStartPos.y;
    ImGui::EndChild();
    ImGui::End();
    return height;
}

// A phone streaming, with the captures going to `captures`.
engine::EngineSnapshot streaming_snapshot(const std::filesystem::path& captures) {
    engine::EngineSnapshot snapshot;
    snapshot.settings.captures_dir = captures.string();
    snapshot.session = testing::streaming_phone();
    return snapshot;
}

// Supplies an app with a fake engine that the test keeps hold of. The functions in deps() capture
// this object's address, so it must outlive the app made from them.
struct FakeApp {
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    AppDeps deps(bool gpu) {
        AppDeps d;
        d.load_settings = [this] { return engine->snapshot().settings; };
        // The app's settings argument is ignored and the shared engine handed out, so a snapshot
        // set by the test is what the app draws, and the app's requests land in the list the test
        // reads.
        d.start_engine = [this](const Settings&) -> std::shared_ptr<engine::EngineApi> { return engine; };
        d.autostart_enabled = [] { return false; };
        d.arguments = {"quorvel-app"};
        d.upload_textures = gpu;
        return d;
    }
};

// The y of the scene chips: found as the row whose hover text the first chip gives.
float chip_row_y(GuiDriver& driver, const std::function<void()>& draw, float x) {
    // Moves the mouse down in steps of 4 points with one frame at each stop, from 30 to 198 at
    // most. The x must lie over a chip, or the scan ends with -1.
    for (float y = 30; y < 200; y += 4) {
        driver.move_mouse(ImVec2(x, y));
        driver.frame(draw);
        ImGuiContext& g = *driver.context();
        // The same item has to be hovered in two frames running, so the first stop on an item is
        // passed over and the y returned lies at least one step inside it. The window's name then
        // tells a scene chip from other items that can be hovered at this x.
        if (g.HoveredId != 0 && g.HoveredIdPreviousFrame == g.HoveredId) {
            ImGuiWindow* window = g.HoveredWindow;
            if (window && std::string_view(window->Name).find("scenes-half") != std::string_view::npos) return y;
        }
    }
    return -1;
}

// Fixture with an app on a fake engine and a simulated phone that is already streaming, drawn
// without a window or textures. The display of 1400 by 400 has room for the default strip, which
// spans x from 16 to 1284.
class HeadlessStrip : public ::testing::Test {
protected:
    HeadlessStrip() : driver_(ImVec2(1400, 400)) {
        // The snapshot is set before the app is created, so the app finds the streaming session
        // and the captures folder from its first look at the engine.
        fake_.engine->set_snapshot(streaming_snapshot(dir_ / "captures"));
        shell_ = std::make_shared<WindowShell>();
        CreationContext context{driver_.context(), nullptr, 0, shell_, 1.0f, "app.quorvel.Receiver.test"};
        app_ = create_app(context, fake_.deps(false));
    }
    std::function<void()> draw(float width = 1268) {
        // The snapshot is fetched anew in each frame, so settings changed by a click are what the
        // next frame draws. The function holds this fixture's address and is meant for use within
        // the test.
        return [this, width] {
            const auto snapshot = fake_.engine->snapshot();
            app_->poll_captures(snapshot);
            draw_strip_host(*app_, snapshot, ImVec2(16, 16), ImVec2(width, 200));
        };
    }
    // Chip i of the side-by-side strip at width 1268: the scenes half starts
    // at 16 + 14 + (1240 - 24) / 2 + 23.
    ImVec2 chip_centre(int i) const {
        const float left = 16 + 14 + 608 + 23;
        // Four chips share the half with three gaps of 8 points: (608 - 24) / 4 gives 146. The
        // first chip starts at 661, so chip 0 is centred at 734, chip 1 at 888 and chip 3 at 1196.
        // The y is left at 0 because callers put in the row they found by scanning.
        const float chip = std::floor((608.0f - 24) / 4);
        return ImVec2(left + i * (chip + 8) + chip / 2, 0);
    }
    // Draws the strip and finds the y of its scene chips (below 0: none found).
    float chip_row(const std::function<void()>& draw_strip) {
        driver_.frame(draw_strip);
        return chip_row_y(driver_, draw_strip, chip_centre(0).x);
    }
    // The middle of the open context menu's line `line` (from 0).
    static ImVec2 menu_line(const ImGuiWindow& menu, int line) {
        const float height = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
        return ImVec2(menu.Pos.x + 40, menu.Pos.y + 6 + line * height + ImGui::GetFontSize() / 2);
    }
    std::vector<std::string> operations() const { return fake_.engine->operations(); }

    TempDir dir_;
    GuiDriver driver_;
    FakeApp fake_;
    std::shared_ptr<WindowShell> shell_;
    // Declared last so that it is destroyed first, while the engine, the shell and the ImGui
    // context it was created with still exist.
    std::unique_ptr<ReceiverApp> app_;
};

TEST_F(HeadlessStrip, SavingIntoAnEmptySlotNamesItAndOpensItsEditorWhichEscapeCloses) {
    auto draw_strip = draw();
    const float y = chip_row(draw_strip);
    ASSERT_GT(y, 0);
    // Drops what was recorded while the app started and the chips were looked for, so the
    // comparison below sees just the click's own requests.
    fake_.engine->clear_operations();
    driver_.click(ImVec2(chip_centre(3).x, y), draw_strip);  // the default fourth slot is empty
    // Saving stores the phone's present picture in the settings and sends the camera nothing, so a
    // single settings update is the whole list. The new slot counts as applied at once, because
    // the phone already looks that way.
    EXPECT_EQ(operations(), std::vector<std::string>{"update_settings"});
    const auto settings = fake_.engine->snapshot().settings;
    ASSERT_TRUE(settings.scenes[3]);
    EXPECT_EQ(settings.scenes[3]->name, "Scene 4");
    EXPECT_EQ(settings.scenes[3]->width, 1920u);
    auto& strip = app_->ui().strip;
    EXPECT_EQ(strip.applied_scene, 3u);
    ASSERT_TRUE(strip.rename);
    EXPECT_EQ(strip.rename->second, "Scene 4");
    ASSERT_TRUE(strip.baseline);

    // Typing, then Escape and Enter in one frame: nothing is saved.
    for (int i = 0; i < 3; ++i) driver_.frame(draw_strip);
    ImGui::GetIO().AddInputCharactersUTF8("x");
    driver_.frame(draw_strip);
    EXPECT_EQ(strip.rename->second, "x") << "the field opens with the name selected, so typing replaces it";
    fake_.engine->clear_operations();
    // Both keys are set by hand so that they go down in the same frame, which two separate key
    // presses couldn't do. Cancelling has to win over committing, or the typed "x" would replace
    // "Scene 4".
    ImGui::GetIO().KeysDown[ImGuiKey_Escape] = true;
    ImGui::GetIO().KeysDown[ImGuiKey_Enter] = true;
    driver_.frame(draw_strip);
    ImGui::GetIO().KeysDown[ImGuiKey_Escape] = false;
    ImGui::GetIO().KeysDown[ImGuiKey_Enter] = false;
    driver_.frame(draw_strip);
    EXPECT_FALSE(strip.rename);
    EXPECT_TRUE(operations().empty());
    EXPECT_EQ(fake_.engine->snapshot().settings.scenes[3]->name, "Scene 4");
}

TEST_F(HeadlessStrip, RenameStoresTheTrimmedTextOnEnterAndBlanksKeepTheName) {
    auto draw_strip = draw();
    auto& strip = app_->ui().strip;
    // Setting the slot and text directly opens the editor without the menu, so this test covers
    // just what Enter does with the text. "  Desk  " loses its outer blanks and is stored as
    // "Desk".
    strip.rename = std::pair<std::size_t, std::string>{0, "  Desk  "};
    for (int i = 0; i < 3; ++i) driver_.frame(draw_strip);
    driver_.key(ImGuiKey_Enter, draw_strip);
    EXPECT_FALSE(strip.rename);
    EXPECT_EQ(fake_.engine->snapshot().settings.scenes[0]->name, "Desk");

    // Three blanks trim down to nothing, which counts as no new name: the editor closes and the
    // old one stays.
    strip.rename = std::pair<std::size_t, std::string>{1, "   "};
    const std::string before = fake_.engine->snapshot().settings.scenes[1]->name;
    for (int i = 0; i < 3; ++i) driver_.frame(draw_strip);
    driver_.key(ImGuiKey_Enter, draw_strip);
    EXPECT_FALSE(strip.rename);
    EXPECT_EQ(fake_.engine->snapshot().settings.scenes[1]->name, before);
}

TEST_F(HeadlessStrip, AChipClickAppliesTheFittedSceneAndItsEffects) {
    auto draw_strip = draw();
    const float y = chip_row(draw_strip);
    ASSERT_GT(y, 0);
    // An unfinished effects edit is put in place first, so that its disappearance below can be put
    // down to applying the scene.
    app_->ui().effects_tab.pending_effects = Effects{};
    fake_.engine->clear_operations();
    driver_.click(ImVec2(chip_centre(1).x, y), draw_strip);
    // The order counts here: the camera settings go out first, then the scene's effects as a
    // committed change. The baseline stays empty after the click, unlike after saving, where it is
    // taken on the spot.
    EXPECT_EQ(operations(), (std::vector<std::string>{"send_camera_settings", "set_effects commit"}));
    auto& strip = app_->ui().strip;
    EXPECT_EQ(strip.applied_scene, 1u);
    EXPECT_TRUE(strip.scene_applied_at);
    EXPECT_FALSE(strip.baseline);
    EXPECT_FALSE(app_->ui().effects_tab.pending_effects) << "a waiting effects edit is dropped";

    // Without a camera the phone announced, chips neither apply nor open menus.
    auto snapshot = fake_.engine->snapshot();
    // The session goes on streaming but reports a camera id that isn't among those the simulated
    // phone announced. The chips can't tell what such a camera allows, so neither the left nor the
    // right click may produce an operation, and the mark stays on slot 1.
    snapshot.session->state->camera = "9";
    fake_.engine->set_snapshot(snapshot);
    fake_.engine->clear_operations();
    driver_.click(ImVec2(chip_centre(0).x, y), draw_strip);
    driver_.click(ImVec2(chip_centre(0).x, y), draw_strip, 1);
    EXPECT_TRUE(operations().empty());
    EXPECT_EQ(strip.applied_scene, 1u);
}

TEST_F(HeadlessStrip, ChipMenuDeletesTheSlotAndClearsTheAppliedMark) {
    auto draw_strip = draw();
    const float y = chip_row(draw_strip);
    ASSERT_GT(y, 0);
    auto& strip = app_->ui().strip;
    // Marks the slot as applied by hand, so the test can see that deleting it also removes the
    // mark, which would otherwise point at an empty slot.
    strip.applied_scene = 2;
    driver_.click(ImVec2(chip_centre(2).x, y), draw_strip, 1);  // right click: the menu
    ASSERT_EQ(driver_.context()->OpenPopupStack.size(), 1) << "the context menu is open";
    ImGuiWindow* menu = driver_.context()->OpenPopupStack[0].Window;
    ASSERT_TRUE(menu);
    fake_.engine->clear_operations();
    driver_.click(menu_line(*menu, 2), draw_strip);  // "Delete"
    EXPECT_EQ(operations(), std::vector<std::string>{"update_settings"});
    // Deleting empties the optional in its place and leaves the list at four entries. Scenes are
    // addressed by index, so removing the entry would shift the slot after it under another
    // number.
    EXPECT_FALSE(fake_.engine->snapshot().settings.scenes[2]);
    EXPECT_EQ(fake_.engine->snapshot().settings.scenes.size(), 4u) << "the slot stays, empty";
    EXPECT_FALSE(strip.applied_scene);
}

TEST_F(HeadlessStrip, RenameFromTheChipMenuOpensTheFieldWithTheOldNameSelected) {
    auto draw_strip = draw();
    const float y = chip_row(draw_strip);
    ASSERT_GT(y, 0);
    auto& strip = app_->ui().strip;
    // Runs a whole rename through the menu: right click, second entry, type, Enter. An ASSERT
    // inside a lambda leaves the lambda and not the test, so after an early exit the name check
    // that follows each call still runs.
    const auto rename_to = [&](const char* typed) {
        driver_.click(ImVec2(chip_centre(1).x, y), draw_strip, 1);  // right click: the menu
        ASSERT_EQ(driver_.context()->OpenPopupStack.size(), 1) << "the context menu is open";
        ImGuiWindow* menu = driver_.context()->OpenPopupStack[0].Window;
        ASSERT_TRUE(menu);
        driver_.click(menu_line(*menu, 1), draw_strip);  // "Rename"
        ASSERT_TRUE(strip.rename);
        EXPECT_EQ(strip.rename->second, fake_.engine->snapshot().settings.scenes[1]->name);
        for (int i = 0; i < 3; ++i) driver_.frame(draw_strip);
        ImGui::GetIO().AddInputCharactersUTF8(typed);
        driver_.frame(draw_strip);
        ASSERT_TRUE(strip.rename);
        EXPECT_EQ(strip.rename->second, typed) << "typing replaces the selected old name";
        driver_.key(ImGuiKey_Enter, draw_strip);
        EXPECT_FALSE(strip.rename);
    };
    rename_to("Desk view");
    EXPECT_EQ(fake_.engine->snapshot().settings.scenes[1]->name, "Desk view");
    // The same field again, as ImGui keeps its editing state for it.
    rename_to("Throwaway");
    EXPECT_EQ(fake_.engine->snapshot().settings.scenes[1]->name, "Throwaway");
}

TEST_F(HeadlessStrip, TheStackedStripFitsInTheRoomThePreviewLeavesIt) {
    // Panels whose strip is stacked: the narrowest, a 960-point window's, and the widest.
    for (const float panel : {528.0f, 584.0f, 1027.0f}) {
        SCOPED_TRACE(panel);
        // The reserve is the height set aside for the strip at this panel width. Of it, 14 points
        // above and 14 below are margin, so the content may take at most reserve - 28.
        const float reserve = strip_reserve(panel);
        float content = 0;
        const auto draw_strip = [&] {
            const auto snapshot = fake_.engine->snapshot();
            app_->poll_captures(snapshot);
            // Each frame overwrites the measured height, so the value checked after the loop comes
            // from the third frame, when the layout has had time to settle.
            content = draw_strip_host(*app_, snapshot, ImVec2(16, 16), ImVec2(panel, reserve));
        };
        for (int i = 0; i < 3; ++i) driver_.frame(draw_strip);
        ASSERT_TRUE(app_->ui().strip.captures.empty());
        EXPECT_LE(content, reserve - 28) << "the scene chips are cut off at the strip's bottom";
    }
}

TEST_F(HeadlessStrip, AStatusLineLongerThanTheSectionWrapsInsideIt) {
    // The narrowest stacked strip, and a message naming a long path.
    const float panel = 528;
    auto& strip = app_->ui().strip;
    const auto draw_strip = [&] {
        const auto snapshot = fake_.engine->snapshot();
        app_->poll_captures(snapshot);
        draw_strip_host(*app_, snapshot, ImVec2(16, 16), ImVec2(panel, 300));
    };
    driver_.frame(draw_strip);
    // The message is put in directly, with no real deletion behind it, so its length is the same
    // on each run and far more than the 500 points of content width can hold on one line.
    strip.set_error("Couldn't move Quorvel 2026-12-27 21.18.25.jpg to the Trash: Unable to create trash directory "
                    "/home/someone/.local/share/Trash: Not a directory",
                    std::chrono::steady_clock::now());
    driver_.frame(draw_strip);
    driver_.frame(draw_strip);
    // The message's vertices: those in its colour under the capture row
    // (whose record button has a dot in that colour).
    std::vector<ImVec2> message;
    // Vertices of the error colour also come from the record button's dot. Keeping those below y =
    // 96, which is 16 + 14 + 18 + 8 + 40, skips the whole button row and leaves the message's own
    // glyphs.
    for (const ImVec2& p : driver_.vertices_of_colour(to_imgui(palette::bad)))
        if (p.y > 16 + 14 + 18 + 8 + 40) message.push_back(p);
    ASSERT_FALSE(message.empty());
    const ImRect box = GuiDriver::bounds_of(message);
    // The right limit is 16 + 528 - 14 = 530, the inner edge of the strip. The height check goes
    // with it: a message cut short at that edge would pass the first test but stay one line high.
    EXPECT_LE(box.Max.x, 16 + panel - 14) << "the message ends inside the strip";
    EXPECT_GT(box.GetHeight(), 20) << "on more than one line";
}

TEST_F(HeadlessStrip, ShiftF10OpensTheMenuOfTheFocusedChipOnly) {
    auto draw_strip = draw();
    for (int i = 0; i < 3; ++i) driver_.frame(draw_strip);
    // Focus the second chip, as Tab would.
    const FocusChain::Entry* chip = nullptr;
    // The chip is picked by its shape: a centre within 2 points of chip 1's computed x and a
    // height of 56, which sets it apart from other items that can take the focus.
    for (const auto& entry : focus_chain().last_frame())
        if (std::abs((entry.rect.Min.x + entry.rect.Max.x) / 2 - chip_centre(1).x) < 2 && entry.rect.GetHeight() == 56)
            chip = &entry;
    ASSERT_TRUE(chip);
    // The ids are copied out because the entry belongs to the list of the frame just drawn, and
    // the pointer isn't to be relied on once another frame is drawn.
    const ImGuiID chip_id = chip->id;
    const ImGuiID window_id = chip->window;
    // The focus is set inside a frame, after the strip has been drawn, so that its window exists
    // and the focus call applies to this ImGui frame. The next frame then lets the focus chain
    // report it.
    driver_.frame([&] {
        draw_strip();
        ImGuiWindow* window = ImGui::FindWindowByID(window_id);
        ASSERT_TRUE(window);
        ImGui::FocusWindow(window);
        ImGui::SetFocusID(chip_id, window);
    });
    driver_.frame(draw_strip);
    ASSERT_EQ(focus_chain().focused(), chip_id);
    // One call is a complete press: key and Shift go down in one frame and up in the next. Without
    // the second frame the next call wouldn't count as a fresh press.
    const auto press_f10 = [&](bool shift) {
        ImGui::GetIO().KeyShift = shift;
        ImGui::GetIO().KeysDown[299] = true;
        driver_.frame(draw_strip);
        ImGui::GetIO().KeysDown[299] = false;
        ImGui::GetIO().KeyShift = false;
        driver_.frame(draw_strip);
    };
    press_f10(false);
    EXPECT_EQ(driver_.context()->OpenPopupStack.size(), 0) << "F10 alone opens nothing";
    press_f10(true);
    ASSERT_EQ(driver_.context()->OpenPopupStack.size(), 1) << "the focused chip's menu, and only it";

    // In the menu the keyboard starts on its first entry; Down and Enter pick Rename.
    driver_.key(ImGuiKey_DownArrow, draw_strip);
    driver_.key(ImGuiKey_Enter, draw_strip);
    driver_.frame(draw_strip);
    ASSERT_TRUE(app_->ui().strip.rename);
    // The index shows that the menu belonged to the focused second chip. A menu opened by another
    // chip would have started the rename of a different slot.
    EXPECT_EQ(app_->ui().strip.rename->first, 1u);
    EXPECT_EQ(driver_.context()->OpenPopupStack.size(), 0) << "the pick closes the menu";
}

TEST_F(HeadlessStrip, RecordFailureIsShownAndSnapshotRequestDisablesTheButton) {
    auto draw_strip = draw();
    // The fake recorder refuses to start with this text. The strip is expected to put its own
    // words in front of it and mark the status as an error.
    fake_.engine->set_recording_error(Error("the video hasn't started yet"));
    for (int i = 0; i < 2; ++i) driver_.frame(draw_strip);
    // The Record button is the capture row's first item.
    const float y = 16 + 14 + 18 + 8 + 20;
    driver_.click(ImVec2(16 + 14 + 20, y), draw_strip);
    auto& strip = app_->ui().strip;
    ASSERT_TRUE(strip.status);
    EXPECT_EQ(*strip.status, "Couldn't start recording: the video hasn't started yet");
    EXPECT_TRUE(strip.status_is_error);

    // Take snapshot sits 8 points after the Record button, which is "Record" + 52 wide.
    const float record_width = text_size("Record", TextLook{14, palette::text, Family::Semibold}).x + 52;
    const ImVec2 snapshot_at(16 + 14 + record_width + 8 + 20, y);
    driver_.click(snapshot_at, draw_strip);
    ASSERT_TRUE(strip.snapshot_requested_at);
    const auto first = *strip.snapshot_requested_at;
    // Taking the request empties the preview's slot while the strip still waits for the picture.
    // If the second click got through, a new request would be found there; the final check finds
    // none, and the time of the first request is unchanged.
    EXPECT_TRUE(fake_.engine->preview()->take_snapshot_request());
    driver_.click(snapshot_at, draw_strip);
    EXPECT_EQ(strip.snapshot_requested_at, first) << "disabled while a request is pending";
    EXPECT_FALSE(fake_.engine->preview()->take_snapshot_request());
}

// ---- file work that stalls ----------------------------------------------

// The strip with one photo listed, its housekeeping's file work replaced by stalls.
class StallingStrip : public HeadlessStrip {
protected:
    StallingStrip() {
        std::filesystem::create_directories(dir_ / "captures");
        // One letter is enough content, as the listing goes by the file and its name, and these
        // tests need a tile to click but no thumbnail.
        std::ofstream(photo_) << "x";
        // The replacements hold their own shared pointer to the stall, so a worker thread still
        // inside one keeps it alive even if the fixture is gone. Each records the path and waits
        // there until it is released.
        context_.trash = [stall = trash_](const std::filesystem::path& path) -> Result<void> {
            stall->hold(path);
            return {};
        };
        context_.open_file = [stall = file_](const std::filesystem::path& file) { stall->hold(file); };
        context_.open_folder = [stall = folder_](const std::filesystem::path& folder) { stall->hold(folder); };
    }
    // Lets go of whatever is still held, so a test that stops early at a failed ASSERT doesn't
    // leave a worker blocked for good. It runs before the base fixture takes down the app.
    ~StallingStrip() override {
        trash_->release();
        file_->release();
        folder_->release();
    }
    // The middle of the one capture's tile, which follows the Record button,
    // the snapshot button and its 4 points.
    static ImVec2 tile_centre() {
        const float record_width = text_size("Record", TextLook{14, palette::text, Family::Semibold}).x + 52;
        const TileSize tile = capture_tile_size(608);
        return ImVec2(16 + 14 + record_width + 8 + 40 + 4 + 8 + tile.width / 2, 16 + 14 + 18 + 8 + 20);
    }
    std::function<void()> draw_stalling() {
        return [this] {
            const auto snapshot = fake_.engine->snapshot();
            // Housekeeping is called here directly with the fixture's context in place of the
            // app's poll_captures, which is how the stalls get in the way of the strip's real file
            // work.
            run_housekeeping(app_->ui().strip, context_, snapshot);
            draw_strip_host(*app_, snapshot, ImVec2(16, 16), ImVec2(1268, 200));
        };
    }
    // Frames until `done`, for at most five seconds of work returning.
    bool frames_until(const std::function<bool()>& done) {
        const auto draw = draw_stalling();
        // Frames have to go on being drawn while waiting, because the outcome of background work
        // reaches the strip's state through the housekeeping of a later frame. Sleeping alone
        // would never make the condition true.
        for (int i = 0; i < 500 && !done(); ++i) {
            driver_.frame(draw);
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    const std::filesystem::path photo_ = dir_ / "captures" / "Quorvel 2026-12-15 08.00.00.jpg";
    std::shared_ptr<Stall> trash_ = std::make_shared<Stall>();
    std::shared_ptr<Stall> file_ = std::make_shared<Stall>();
    std::shared_ptr<Stall> folder_ = std::make_shared<Stall>();
    // The handlers start out null and the constructor fills in three of them. Listing stays null
    // except in the test that stalls it; the photo is found all the same, so null there means the
    // ordinary listing.
    HousekeepingContext context_{system_clock(), nullptr, nullptr, nullptr, nullptr};
};

TEST_F(StallingStrip, ADeleteThatStallsLeavesTheFramesRunningAndItsOutcomeShowsWhenItReturns) {
    const auto draw = draw_stalling();
    auto& strip = app_->ui().strip;
    // The listing runs in the background too, so the photo's tile exists only after some frames.
    // Clicking before that would hit an empty row.
    ASSERT_TRUE(frames_until([&] { return strip.captures.size() == 1; }));
    driver_.click(tile_centre(), draw, 1);  // right click: the menu
    ASSERT_EQ(driver_.context()->OpenPopupStack.size(), 1) << "the capture's menu is open";
    ImGuiWindow* menu = driver_.context()->OpenPopupStack[0].Window;
    ASSERT_TRUE(menu);
    // "Delete" is the menu's third line.
    const float line = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    driver_.click(ImVec2(menu->Pos.x + 40, menu->Pos.y + 6 + 2 * line + ImGui::GetFontSize() / 2), draw);
    driver_.frame(draw);  // the frame after the click starts the move

    ASSERT_TRUE(trash_->entered(10s)) << "the move never started";
    // The thread's id is the real proof that the window isn't held up: the worker is still inside
    // the move here, and the three frames below are drawn meanwhile.
    EXPECT_NE(trash_->thread(), std::this_thread::get_id()) << "the move ran on the window's thread";
    EXPECT_EQ(trash_->paths(), std::vector<std::filesystem::path>{photo_});
    for (int i = 0; i < 3; ++i) driver_.frame(draw);
    EXPECT_FALSE(strip.status) << "no outcome before the move returns";

    trash_->release();
    ASSERT_TRUE(frames_until([&] { return strip.status.has_value(); }));
    EXPECT_EQ(*strip.status, "Moved Quorvel 2026-12-15 08.00.00.jpg to the Trash.");
    EXPECT_FALSE(strip.status_is_error);
    EXPECT_TRUE(strip.trash_moves.empty());
}

TEST_F(StallingStrip, AListingThatStallsLeavesTheFramesRunningAndARescanAskedMeanwhileFollowsIt) {
    auto& strip = app_->ui().strip;
    const auto listing = std::make_shared<Stall>();
    // Holds the worker first and then lists the folders for real, so after the release the strip
    // gets genuine results. The shared pointer is captured by value for the sake of the worker
    // that uses it.
    context_.list = [listing](const std::vector<std::filesystem::path>& folders) {
        listing->hold(folders.front());
        return list_recent_captures(folders);
    };
    const auto draw = draw_stalling();
    driver_.frame(draw);
    ASSERT_TRUE(listing->entered(10s)) << "the folders were never listed";
    EXPECT_NE(listing->thread(), std::this_thread::get_id()) << "the folders were listed on the window's thread";
    for (int i = 0; i < 3; ++i) driver_.frame(draw);
    EXPECT_TRUE(strip.captures.empty()) << "nothing listed before the listing returns";
    strip.last_scan.reset();  // a rescan asked for while the listing is under way
    for (int i = 0; i < 3; ++i) driver_.frame(draw);
    // The request made by clearing last_scan must neither start a second listing beside the
    // blocked one nor be lost. The count stays at 1 here and reaches 2 after the release.
    EXPECT_EQ(listing->paths().size(), 1u) << "one listing at a time";

    listing->release();
    ASSERT_TRUE(frames_until([&] { return strip.captures.size() == 1; }));
    EXPECT_EQ(strip.captures[0].path, photo_);
    ASSERT_TRUE(frames_until([&] { return listing->paths().size() == 2 && !strip.listing; }))
        << "the rescan asked for meanwhile follows";
}

TEST_F(StallingStrip, SeeAllOnAFolderThatStallsLeavesTheFramesRunningAndASecondClickAddsNothing) {
    const auto draw = draw_stalling();
    auto& strip = app_->ui().strip;
    for (int i = 0; i < 2; ++i) driver_.frame(draw);
    // "See all" ends at the capture half's right edge, in the 18-point heading row.
    const ImVec2 link = text_size("See all", TextLook{12});
    // The link is right-aligned, so its middle is half its measured width left of x = 638. The y
    // is 39, the middle of the 18-point heading that starts at 30.
    const ImVec2 at(16 + 14 + 608 - link.x / 2, 16 + 14 + 9);
    driver_.click(at, draw);
    driver_.frame(draw);  // the frame after the click starts the work
    ASSERT_TRUE(folder_->entered(10s)) << "the folder was never opened";
    EXPECT_NE(folder_->thread(), std::this_thread::get_id()) << "the folder was made on the window's thread";
    // This click arrives while the first opening is still blocked. Had it been queued, the folder
    // would appear twice in the list compared at the end.
    driver_.click(at, draw);
    for (int i = 0; i < 3; ++i) driver_.frame(draw);
    folder_->release();
    ASSERT_TRUE(frames_until([&] { return !strip.opening; }));
    EXPECT_EQ(folder_->paths(), std::vector<std::filesystem::path>{videos_dir(fake_.engine->snapshot().settings)})
        << "a click while the folder is being opened starts nothing more";
}

TEST_F(StallingStrip, OpeningACaptureWhoseProgramStallsLeavesTheFramesRunning) {
    const auto draw = draw_stalling();
    auto& strip = app_->ui().strip;
    ASSERT_TRUE(frames_until([&] { return strip.captures.size() == 1; }));
    driver_.click(tile_centre(), draw);
    driver_.frame(draw);  // the frame after the click starts the opener
    ASSERT_TRUE(file_->entered(10s)) << "the capture was never opened";
    EXPECT_NE(file_->thread(), std::this_thread::get_id()) << "the opener ran on the window's thread";
    EXPECT_EQ(file_->paths(), std::vector<std::filesystem::path>{photo_});
    for (int i = 0; i < 3; ++i) driver_.frame(draw);
    file_->release();
    EXPECT_TRUE(frames_until([&] { return !strip.opening; }));
}

// ---- opening and deleting captures --------------------------------------

TEST(CaptureActions, OpenHandsTheOpenerTheAbsolutePathAsItsOneArgument) {
    TempDir dir;
    const auto log = dir / "argv.txt";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // The test's folder comes first, so this opener is found before an installed one. The system
    // folders stay on the path.
    testing::ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
    const auto capture = dir / "Quorvel 2026-12-15 08.00.00.mp4";
    std::ofstream(capture) << "x";
    const auto cwd = std::filesystem::current_path();
    // The working folder is changed just for the call, which must turn the relative name into an
    // absolute one before it returns. The opener is a separate process and can't count on the
    // folder still being current when it runs.
    std::filesystem::current_path(dir.path());
    open_in_explorer("Quorvel 2026-12-15 08.00.00.mp4");  // relative: made absolute
    std::filesystem::current_path(cwd);
    std::string text;
    // The call doesn't wait for the opener, so the log is polled for up to 200 times 10 ms, about
    // two seconds.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text, (dir / "xdg-open").string() + "\n" + capture.string() + "\n");
}

// ---- under Xvfb ----------------------------------------------------------

// A window that shows only the strip, in its frame, for screenshots.
class StripWindow final : public WindowApp {
public:
    StripWindow(std::unique_ptr<ReceiverApp> app, ImVec2 size) : app_(std::move(app)), size_(size) {}
    void update(FrameInput&) override {
        const auto snapshot = app_->engine().snapshot();
        app_->poll_captures(snapshot);
        draw_strip_host(*app_, snapshot, ImVec2(16, 16), size_);
    }
    ImVec4 clear_color() const override { return to_imgui_vec(palette::panel_fill); }
    ReceiverApp& app() { return *app_; }

private:
    std::unique_ptr<ReceiverApp> app_;
    ImVec2 size_;
};

// Runs the strip window until `done` says so (or 600 frames) and returns the last frame.
Result<RgbaImage> strip_screenshot(AppDeps deps, ImVec2 window, const std::filesystem::path& png,
                                   const std::function<bool(StripWindow&)>& done) {
    WindowOptions options = testing::test_window_options();
    options.title = "Quorvel strip";
    options.inner_size = window;
    // The smallest window asked for below is 200 points high, so the minimum mustn't be larger
    // than that or the strip wouldn't get the size the pixel checks assume.
    options.min_inner_size = ImVec2(200, 200);
    StripWindow* strip = nullptr;
    return testing::capture_window(
        options,
        [&](const CreationContext& context) -> std::unique_ptr<WindowApp> {
            // The app's dependencies are moved into the first call, so the factory works once per
            // screenshot. Taking 32 from each side leaves 16 points around the frame, the same
            // origin the headless tests use.
            auto made = std::make_unique<StripWindow>(create_app(context, std::move(deps)),
                                                      ImVec2(window.x - 32, window.y - 32));
            // A plain pointer to the window's app, which the caller of the factory owns. It is
            // null until the factory has run, so the frame condition tests it before asking
            // `done`, and it is used only while the capture goes on.
            strip = made.get();
            return made;
        },
        [&](std::uint64_t frame) { return frame < 600 && !(strip && done(*strip)); }, png);
}

void run_program(std::vector<std::string> args) {
    // The argument array points into the strings of `args`, taken by value so they can be handed
    // out as writable and stay put until the program has ended. The list must end in a null
    // pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A program killed by a signal fails here as well as one that returns an error code, so a
    // missing encoder shows up as a failed fixture and not as an odd screenshot later.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
}

// A few captures of each kind, with thumbnails that load.
void fill_captures(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    run_program({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=3", "!",
                 "video/x-raw,width=640,height=360", "!", "videoconvert", "!", "video/x-raw,format=I420", "!",
                 "x264enc", "!", "h264parse", "!", "mp4mux", "!", "filesink",
                 "location=" + (folder / "Quorvel 2026-12-15 08.00.00.mp4").string()});
    run_program({"gst-launch-1.0", "-q", "videotestsrc", "pattern=ball", "num-buffers=3", "!",
                 "video/x-raw,width=640,height=360", "!", "videoconvert", "!", "video/x-raw,format=I420", "!",
                 "x264enc", "!", "h264parse", "!", "matroskamux", "!", "filesink",
                 "location=" + (folder / "Quorvel 2026-12-15 08.05.00.mkv").string()});
    // Two bytes for each pixel, 460800 in all, so one pass of the loop below fills two
    // neighbouring pixels.
    media::FrameSnapshot frame{std::vector<std::uint8_t>(640 * 360 * 2), 640, 360};
    for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        // Half the byte offset is the pixel's number, and the remainder by 640 is its column:
        // offset 1280 is pixel 640, which is column 0 of the second row. The value 40 + x / 4 then
        // climbs from 40 to 199 across the picture, within what a byte holds.
        const std::size_t x = (i / 2) % 640;
        frame.pixels[i] = frame.pixels[i + 2] = static_cast<std::uint8_t>(40 + x / 4);
        frame.pixels[i + 1] = 90;
        frame.pixels[i + 3] = 200;
    }
    ASSERT_TRUE(save_snapshot(folder, frame));
}

// Tells when a screenshot is worth taking. No captures means the listing hasn't returned yet, and
// one thumbnail still loading is enough to wait on; a thumbnail that failed counts as settled, so
// it can't hold the test up.
bool thumbnails_settled(StripWindow& window) {
    const auto& strip = window.app().ui().strip;
    if (strip.captures.empty()) return false;
    for (const auto& [path, state] : strip.thumbnails)
        if (std::holds_alternative<thumb_state::Loading>(state)) return false;
    return true;
}

class StripLooks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    StripLooks() {
        // The files are written before a window is opened, so the app's first listing already
        // finds two videos and a photo.
        fill_captures(dir_ / "captures");
        auto snapshot = streaming_snapshot(dir_ / "captures");
        // Applied and modified: the phone's bitrate moved a whole step since.
        fake_.engine->set_snapshot(snapshot);
    }
    TempDir dir_;
    FakeApp fake_;
};

TEST_F(StripLooks, SideBySideWithTilesAndChips) {
    const auto png = testing::screenshot_dir() / "strip-side-by-side.png";
    bool marked = false;
    auto shot = strip_screenshot(fake_.deps(true), ImVec2(1300, 200), png, [&](StripWindow& window) {
        auto& strip = window.app().ui().strip;
        // The app is created inside the capture, so the strip can be prepared only from this
        // callback. The flag makes it happen once, on the first call.
        if (!marked) {
            strip.applied_scene = 1;
            auto state = *window.app().engine().snapshot().session->state;
            // Only the copy used for the baseline gets this bitrate. The live state keeps its own,
            // and the difference between the two is what makes the applied chip show "Modified".
            state.bitrate = 6000000;
            strip.baseline = SceneKey::from_state(state, Effects{});
            marked = true;
        }
        return thumbnails_settled(window);
    });
    ASSERT_TRUE(shot) << shot.error().full();
    using testing::near;
    using testing::pixel;
    EXPECT_TRUE(near(pixel(*shot, 16, 100), palette::line, 2)) << fmt::format("{}", pixel(*shot, 16, 100));
    // The applied chip's accent border, its "Modified" line and dot, in the scenes half only.
    int accent_left = 0, accent_right = 0;
    // Goes over the whole frame, 16 to 1284 across and 16 to 184 down, and counts accent pixels on
    // either side of x = 638, where the capture half ends. The limits are loose because the
    // smoothing of text and borders changes the exact number.
    for (int y = 16; y < 184; ++y)
        for (int x = 16; x < 1284; ++x)
            if (near(pixel(*shot, x, y), palette::accent, 24)) ++(x < 16 + 14 + 608 ? accent_left : accent_right);
    EXPECT_GT(accent_right, 100);
    EXPECT_LT(accent_left, 80) << "only the See all link is accent on the capture side";
    // The separator between the halves: 1 point at x = 16 + 14 + 608 + 11.
    EXPECT_TRUE(near(pixel(*shot, 16 + 14 + 608 + 11, 120), rgb(35, 35, 39), 3))
        << fmt::format("{}", pixel(*shot, 16 + 14 + 608 + 11, 120));
}

TEST_F(StripLooks, StackedAndRecording) {
    const auto png = testing::screenshot_dir() / "strip-stacked-recording.png";
    const auto recording = dir_ / "captures" / "Quorvel recording.mp4";
    link::StreamFormat format{"h264", 1280, 720, 30, 0, false};
    // The recorder is started directly, with no video fed to it. That is enough for the strip to
    // show its Stop button, since it goes by the recorder's status.
    ASSERT_TRUE(fake_.engine->recorder()->start(recording, CaptureFormat::Mp4, format, false));
    const auto start = std::chrono::steady_clock::now();
    auto shot = strip_screenshot(fake_.deps(true), ImVec2(760, 330), png, [&](StripWindow& window) {
        return thumbnails_settled(window) && std::chrono::steady_clock::now() - start > 1200ms;
    });
    // Stops and waits before the screenshot is checked, so a failed capture doesn't leave the
    // recording running while the temporary folder is removed.
    fake_.engine->recorder()->stop(std::nullopt);
    ASSERT_TRUE(fake_.engine->recorder()->wait_for_finishers(10s));
    ASSERT_TRUE(shot) << shot.error().full();
    // The Stop button's red border left of its dot.
    bool red = false;
    // Looks for a single matching pixel in a narrow band around x = 30, the button's left edge,
    // and stops at the first one. The dot lies further right, so it can't be mistaken for the
    // border.
    for (int y = 70; y < 120 && !red; ++y)
        for (int x = 28; x < 40 && !red; ++x) red = testing::near(testing::pixel(*shot, x, y), palette::bad, 30);
    EXPECT_TRUE(red) << "no red border of the Stop button";
}

// ---- with the test phone --------------------------------------------------

std::string probe(const std::filesystem::path& file, const std::string& entries) {
    const std::string out = (file.parent_path() / "probe.txt").string();
    // The output is bare values, one to a line, so width and height read "640\n360\n". The path is
    // quoted because capture names contain blanks, while `entries` goes in as it is, which lets
    // callers add options after it. A failed run gives an empty string, which atof turns into 0.
    const std::string command = "ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 '" +
                                file.string() + "' > '" + out + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(StripWithPhone, RecordsSnapshotsAndDeletesThroughTheStrip) {
    TempDir captures;
    Settings settings = testing::EngineHarness::small_settings();
    settings.captures_dir = captures.path().string();
    testing::EngineHarness harness(settings);
    auto trusted = testing::start_trusted_phone({}, harness.identity_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    engine::Engine& real = harness.start(trusted->identity);
    real.connect_to(engine::connect_target::Address{
        *link::SocketAddress::parse("127.0.0.1:" + std::to_string(trusted->process->port()))});

    // The app needs a shared pointer, so it gets a copy of the engine. The copy must stand for the
    // same running engine: the connection is started through `real`, and the stream is awaited
    // through the copy.
    auto engine = std::make_shared<engine::Engine>(real);
    AppDeps deps;
    deps.load_settings = [settings] { return settings; };
    // Hands over the engine that is already running, so the app doesn't start a second one with
    // the same identity.
    deps.start_engine = [engine](const Settings&) -> std::shared_ptr<engine::EngineApi> { return engine; };
    deps.autostart_enabled = [] { return false; };
    deps.arguments = {"quorvel-app"};
    deps.upload_textures = false;
    GuiDriver driver(ImVec2(1400, 400));
    auto shell = std::make_shared<WindowShell>();
    CreationContext context{driver.context(), nullptr, 0, shell, 1.0f, "app.quorvel.Receiver.test"};
    auto app = create_app(context, std::move(deps));
    const auto draw = [&] {
        const auto snapshot = engine->snapshot();
        app->poll_captures(snapshot);
        draw_strip_host(*app, snapshot, ImVec2(16, 16), ImVec2(1268, 200));
    };
    const auto frames_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        // Runs frames until the condition holds or the time is up and reports which it was. A
        // condition that is always false, as used below, simply keeps the strip running for the
        // given time.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            driver.frame(draw);
            std::this_thread::sleep_for(20ms);
        }
        return done();
    };
    // The record button works only once video arrives, so the connection and the first frames get
    // up to 20 seconds before the first click.
    ASSERT_TRUE(frames_until([&] { return can_record(engine->snapshot()); }, 20s)) << "the phone never streamed";
    auto& strip = app->ui().strip;
    const ImVec2 record(16 + 14 + 20, 16 + 14 + 18 + 8 + 20);
    driver.click(record, draw);
    ASSERT_TRUE(engine->recorder()->status()) << strip.status.value_or("no status");
    frames_until([] { return false; }, 5s);
    driver.click(record, draw);  // Stop
    EXPECT_FALSE(engine->recorder()->status());
    // Stopping returns before the file is finished and listed, hence the wait of up to 15 seconds.
    // The probes after it need the completed file.
    ASSERT_TRUE(frames_until([&] { return strip.captures.size() == 1; }, 15s));
    const auto video = strip.captures[0].path;
    EXPECT_EQ(video.extension(), ".mp4");
    EXPECT_EQ(probe(video, "stream=codec_name -select_streams v"), "h264\n");
    const double seconds = std::atof(probe(video, "format=duration").c_str());
    EXPECT_NEAR(seconds, 5.0, 1.0);

    const float record_width = text_size("Record", TextLook{14, palette::text, Family::Semibold}).x + 52;
    driver.click(ImVec2(16 + 14 + record_width + 8 + 20, record.y), draw);
    ASSERT_TRUE(frames_until([&] { return strip.captures.size() == 2; }, 10s)) << strip.status.value_or("");
    EXPECT_EQ(strip.status.value_or("").rfind("Snapshot saved: Quorvel ", 0), 0u);
    // Picks the photo by its flag, so the test doesn't depend on the order in which the strip
    // lists two captures made shortly after each other.
    const auto photo = strip.captures[0].is_photo ? strip.captures[0].path : strip.captures[1].path;
    EXPECT_EQ(probe(photo, "stream=width,height -select_streams v"), "640\n360\n");

    // Asks for the deletion directly instead of through the menu. The move itself is carried out
    // by the frames that follow, which is why the result is awaited.
    delete_capture(strip, photo, display_name(photo));
    ASSERT_TRUE(frames_until([&] { return strip.captures.size() == 1; }, 5s));
    EXPECT_EQ(strip.status, "Moved " + display_name(photo) + " to the Trash.");
    EXPECT_FALSE(strip.status_is_error);
    EXPECT_FALSE(std::filesystem::exists(photo));
    // Moved files land under Trash/files in the data home. Finding the photo there shows that the
    // folder chosen at start-up was really used.
    EXPECT_TRUE(std::filesystem::exists(trash_home() / "Trash" / "files" / photo.filename()));

    // A failed move keeps the file and says so.
    const auto gone = captures / "Quorvel missing.jpg";
    delete_capture(strip, gone, display_name(gone));
    // Waits for both queues to empty, since the status still holds the message of the deletion
    // before and would satisfy a wait for any message at once.
    ASSERT_TRUE(frames_until([&] { return strip.trash_moves.empty() && strip.trash_requests.empty(); }, 5s));
    ASSERT_TRUE(strip.status);
    EXPECT_TRUE(strip.status_is_error);
    EXPECT_EQ(strip.status->rfind("Couldn't move Quorvel missing.jpg to the Trash: ", 0), 0u) << *strip.status;

    // The program ending during a recording still leaves a playable file.
    driver.click(record, draw);
    ASSERT_TRUE(engine->recorder()->status());
    // The path is copied while the recording runs, because the recorder has no status to ask once
    // it is finished.
    const auto unfinished = engine->recorder()->status()->path;
    frames_until([] { return false; }, 2s);
    // Ends the recording the way the program does on exit, without a click on Stop. The call has
    // to return true within its limit, and only then is the file complete enough to probe.
    EXPECT_TRUE(finish_recordings(*engine->recorder(), recording_finish_limit));
    EXPECT_EQ(probe(unfinished, "stream=codec_name -select_streams v"), "h264\n");
    EXPECT_GT(std::atof(probe(unfinished, "format=duration").c_str()), 1.0);
    // Takes the app down while the engine, the shell and the ImGui context are still there. The
    // strip reference and the draw function both lead into it, so neither may be used after this.
    app.reset();
}

}  // namespace
}  // namespace quorvel::app
