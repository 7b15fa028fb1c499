#pragma once
// The system's file chooser (GTK's native chooser, which hands over to the
// desktop's own where there is one), shown and waited for. The call blocks
// until the user closes the dialog, so it is made from a worker thread, never
// the window's.
//
// GTK belongs to one thread at a time: while the tray's loop runs the dialog
// runs there and this call waits for it; otherwise the calling thread takes
// GTK for the time of the dialog. One dialog is open at a time; a second
// call waits for the first to close.

#include <optional>
#include <string>
#include <vector>

namespace quorvel::app {

struct FileDialogFilter {
    std::string name;                     // "Images"
    std::vector<std::string> extensions;  // without the dot, matched in any case
};

struct FileDialogOptions {
    enum class Kind { OpenFile, SelectFolder } kind = Kind::OpenFile;
    // No owner window or start folder of our own: the system's defaults;
    // the title too unless one is given.
    std::string title;
    std::vector<FileDialogFilter> filters;
};

// The chosen path as the system gives it (bytes, not always UTF-8); none
// when the user cancelled or the dialog could not be shown.
std::optional<std::string> run_file_dialog(const FileDialogOptions& options);

}  // namespace quorvel::app
