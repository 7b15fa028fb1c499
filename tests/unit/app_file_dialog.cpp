// A file dialog that cannot be shown is a cancel to the caller, and the log
// says why.

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/file_dialog.hpp"
#include "scoped_env.hpp"

namespace quorvel::app {
namespace {

TEST(FileDialog, WithoutADisplayItIsACancelAndTheLogSaysWhy) {
    testing::ScopedEnv no_x("DISPLAY", std::nullopt);
    testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    testing::LogCapture log("quorvel_app");
    FileDialogOptions options;
    options.kind = FileDialogOptions::Kind::SelectFolder;
    EXPECT_EQ(run_file_dialog(options), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning the file dialog can't be shown: GTK cannot open the display"});
}

}  // namespace
}  // namespace quorvel::app
