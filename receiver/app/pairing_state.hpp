#pragma once
// PairingScreensState: what the Settings window keeps between frames beyond
// the fields UiState already holds: the captures-folder dialog running on its
// own thread (at most one at a time), and the dialog to run.

#include <functional>
#include <future>
#include <optional>
#include <string>

namespace quorvel::app {

struct PairingScreensState {
    // The folder dialog's thread, until the window collects its answer.
    std::optional<std::future<std::optional<std::string>>> captures_folder_picker;
    // Runs the folder dialog (on the picker's thread) and returns the chosen
    // folder, none when cancelled. Unset: no dialog to offer.
    std::function<std::optional<std::string>()> pick_folder;
};

}  // namespace quorvel::app
