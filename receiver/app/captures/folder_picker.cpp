/*
 * Asks for a folder through a blocking dialog and folds cancelling, an empty answer and any
 * exception into one empty result, so callers have a single case to handle; also draws the button.
 */
#include "captures/folder_picker.hpp"

#include <imgui.h>

#include "platform/file_dialog.hpp"

namespace quorvel::app {

std::optional<std::string> system_folder_dialog(std::string_view title) {
    FileDialogOptions options;
    options.kind = FileDialogOptions::Kind::SelectFolder;
    options.title = std::string(title);
    return run_file_dialog(options);
}

std::optional<std::filesystem::path> pick_captures_folder(const FolderDialog& dialog) {
    if (!dialog) return std::nullopt;
    try {
        auto chosen = dialog(captures_dialog_title);
        if (!chosen || chosen->empty()) return std::nullopt;
        return std::filesystem::path(*chosen);
    } catch (...) {
        return std::nullopt;
    }
}

Response choose_folder_button(bool enabled) {
    // Stays in force until the function returns, so it must be declared before the button.
    const DisabledArea area(!enabled);
    ButtonLook look;
    look.text = palette::text;
    return text_button("Choose folder\xE2\x80\xA6", look, "##choose-captures-folder");
}

}  // namespace quorvel::app
