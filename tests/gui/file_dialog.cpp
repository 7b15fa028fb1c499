// The system's file chooser (the real GTK one under Xvfb) with no
// notification-area loop running, as on a desktop without a tray: once the
// call has returned, its window is gone from the screen, for an image and
// for a folder alike, and a second dialog after the first does the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "platform/file_dialog.hpp"
#include "x11_probe.hpp"

namespace quorvel::app {
namespace {

using testing::X11Probe;

bool contains(const std::vector<unsigned long>& windows, unsigned long window) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

TEST(FileDialog, AClosedDialogLeavesTheScreen) {
    X11Probe x;
    ASSERT_TRUE(x.connected());
    const std::vector<unsigned long> before = x.viewable_top_levels();
    FileDialogOptions image;
    image.filters = {{"Images", {"png", "jpg"}}};
    FileDialogOptions folder;
    folder.kind = FileDialogOptions::Kind::SelectFolder;
    folder.title = "Choose the captures folder";
    for (const FileDialogOptions& options : {image, folder, image}) {
        SCOPED_TRACE(options.title);
        auto answer = std::async(std::launch::async, [&] { return run_file_dialog(options); });
        // The dialog is the one new window on the screen.
        std::optional<unsigned long> dialog;
        ASSERT_TRUE(testing::eventually([&] {
            for (unsigned long window : x.viewable_top_levels())
                if (!contains(before, window)) dialog = window;
            return dialog.has_value();
        }));
        x.request_close(*dialog);  // the close button: the user cancels
        EXPECT_EQ(answer.get(), std::nullopt);
        ASSERT_FALSE(x.viewable(*dialog)) << "the dialog stays on screen after it returned";
        ASSERT_EQ(x.viewable_top_levels(), before);
    }
}

}  // namespace
}  // namespace quorvel::app
