// The captures folder picker's thread body: what the dialog answers becomes
// the result, and any failure of the dialog counts as cancelled.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "captures/folder_picker.hpp"
#include "screens/settings_window.hpp"

namespace quorvel::app {
namespace {

// Puts small functions in place of the folder dialog and follows their answers.
// pick_captures_folder turns an answer into a path or nothing; start_folder_picker runs the window
// state's dialog function on a thread, and collect_folder_picker later takes the result and clears
// the picker. The tests hold the dialog open with a promise, so the order is start, release, wait,
// collect. The wait here spins without a deadline, so the promise must be set before it.
void wait_until_finished(const SettingsWindowState& state) {
    while (state.folder_picker && !state.folder_picker->finished()) std::this_thread::yield();
}

TEST(FolderPicker, TheDialogsAnswerIsTheResult) {
    std::string asked;
    const auto chosen = pick_captures_folder([&](std::string_view title) -> std::optional<std::string> {
        asked = title;
        return "/home/user/Vid\xC3\xA9os";
    });
    EXPECT_EQ(asked, "Save captures to");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->string(), "/home/user/Vid\xC3\xA9os") << "a name beyond ASCII arrives whole";

    EXPECT_FALSE(pick_captures_folder([](std::string_view) { return std::optional<std::string>{}; }));
    // An empty string counts as no choice, so it can't become an empty captures path.
    EXPECT_FALSE(pick_captures_folder([](std::string_view) { return std::optional<std::string>{""}; }));
    EXPECT_FALSE(pick_captures_folder([](std::string_view) -> std::optional<std::string> {
        throw std::runtime_error("no display");
    }));
    // An empty function is treated like a cancel as well.
    EXPECT_FALSE(pick_captures_folder({}));
}

// The Settings window's side: the picker runs on its own thread, one at a
// time, and only its answer reaches the window's working copy.
TEST(FolderPicker, TheChosenFolderLandsInTheWorkingCopyAndCancelKeepsIt) {
    struct Case {
        std::optional<std::string> answer;
        std::optional<std::string> before;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"/media/disk/Captures", std::nullopt, "/media/disk/Captures"},
        {"/media/disk/Captures", "/home/user/old", "/media/disk/Captures"},
        {std::nullopt, "/home/user/old", "/home/user/old"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SettingsWindowState state;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::string asked;
        // The shared future is copied into the function, so the picker's thread waits on its own
        // copy.
        state.pick_folder = [&, released](std::string_view title) {
            asked = title;
            released.wait();
            return c.answer;
        };
        state.edited.captures_dir = c.before;

        start_folder_picker(state);
        ASSERT_TRUE(state.folder_picker);
        // The dialog is certainly still blocked here, so this call has to return at once and leave
        // the picker in place.
        collect_folder_picker(state);
        EXPECT_TRUE(state.folder_picker) << "a dialog still open is not waited for";
        EXPECT_EQ(state.edited.captures_dir, c.before);

        release.set_value();
        wait_until_finished(state);
        collect_folder_picker(state);
        EXPECT_FALSE(state.folder_picker);
        // The picker's thread writes this string, so it is read only after the picker has been
        // collected.
        EXPECT_EQ(asked, "Save captures to");
        EXPECT_EQ(state.edited.captures_dir, c.after);
    }
}

TEST(FolderPicker, ASecondClickWhileTheDialogIsOpenStartsNoOther) {
    SettingsWindowState state;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int shown = 0;
    state.pick_folder = [&, released](std::string_view) {
        ++shown;
        released.wait();
        return std::optional<std::string>{"/first"};
    };
    start_folder_picker(state);
    // The first dialog can't have finished yet, since the promise is set only after both calls.
    start_folder_picker(state);
    release.set_value();
    wait_until_finished(state);
    collect_folder_picker(state);
    // A plain int is enough: it is read once the picker is collected.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(state.edited.captures_dir, std::optional<std::string>{"/first"});
}

}  // namespace
}  // namespace quorvel::app
