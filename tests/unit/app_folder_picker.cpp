// The captures folder picker's thread body: what the dialog answers becomes
// the result, and any failure of the dialog counts as cancelled.

#include <gtest/gtest.h>

#include <stdexcept>

#include "folder_picker.hpp"

namespace quorvel::app {
namespace {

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
    EXPECT_FALSE(pick_captures_folder([](std::string_view) { return std::optional<std::string>{""}; }));
    EXPECT_FALSE(pick_captures_folder([](std::string_view) -> std::optional<std::string> {
        throw std::runtime_error("no display");
    }));
    EXPECT_FALSE(pick_captures_folder({}));
}

}  // namespace
}  // namespace quorvel::app
