#pragma once
// What the Settings window, the licences window, the guide, the pair dialog
// and the install help keep between frames, one struct each, owned by the
// application in UiState. The screens read the engine's state from the
// frame's snapshot, never from here; the toolkit keeps only what it owns
// (window positions, scrolling, the open header).
//
// The workers here run what may block (the system's folder dialog, the
// autostart entry, starting the file manager or the browser) off the
// window's thread, at most one of each kind at a time; the frame update
// collects them once they have finished, and never waits for one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "captures/folder_picker.hpp"
#include "shell/worker.hpp"
#include "storage/settings.hpp"

namespace quorvel::app {

// What a change of the autostart entry came to: the switch's new position,
// and the message to show under its row when it failed.
struct AutostartOutcome {
    bool on = false;
    std::optional<std::string> error;
    friend bool operator==(const AutostartOutcome&, const AutostartOutcome&) = default;
};
// The change for a switch that shows `on`: deletes the entry when on, else
// writes it. Runs on the worker.
using AutostartChanger = std::function<AutostartOutcome(bool on)>;

struct SettingsWindowState {
    bool open = false;
    // The working copy; refilled from the engine's settings when the window
    // opens.
    Settings edited;
    // The "Start when I log in" switch and the message under its row.
    bool autostart_on = false;
    std::optional<std::string> autostart_error;
    // The autostart change under way, and what it runs. Unset: the real entry.
    std::optional<Worker<AutostartOutcome>> autostart_change;
    AutostartChanger change_autostart;
    // The captures folder dialog, until the window collects its answer, and
    // the dialog to run. Unset: the system's.
    std::optional<Worker<std::optional<std::string>>> folder_picker;
    FolderDialog pick_folder;
};

struct LicencesWindowState {
    bool open = false;
};

// The QR row of the pairing view: its steps column's height, measured in the
// last frame it was drawn, so that the code and the column can both be
// centred on the row.
struct PairViewLayout {
    std::optional<float> steps_height;
};

struct GuideState {
    bool open = false;
    std::uint64_t step = 0;
    // The guide itself made the current QR offer (withdrawn when it is left).
    bool made_offer = false;
    PairViewLayout pair_view;
};

struct PairDialogState {
    PairViewLayout pair_view;
};

// Where to find the program's files and other programs: "Show
// install-camera.cmd" (the guide's last step and the preview's banner) and
// the Settings window's "Support Quorvel". A request made while one is still
// being carried out is dropped: the first one is on its way.
enum class DesktopRequest { ShowInstallScript, OpenDonationPage };
using DesktopOpener = std::function<void(DesktopRequest)>;

struct DesktopRequests {
    std::optional<DesktopRequest> asked;  // this frame's, carried out after it
    std::optional<Worker<bool>> running;
    // What carries a request out, on the worker. Unset: the real one.
    DesktopOpener open;
};

}  // namespace quorvel::app
