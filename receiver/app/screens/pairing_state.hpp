#pragma once
// PairingScreensState: what the Settings window keeps between frames beyond
// the fields UiState already holds: the captures-folder dialog running on its
// own thread (at most one at a time), and the dialog to run.

#include <future>
#include <optional>
#include <string>

#include "captures/folder_picker.hpp"

namespace quorvel::app {

struct PairingScreensState {
    // The folder dialog's thread, until the window collects its answer.
    std::optional<std::future<std::optional<std::string>>> captures_folder_picker;
    // The folder dialog the picker's thread runs. Unset: the system's.
    FolderDialog pick_folder;
};

}  // namespace quorvel::app
