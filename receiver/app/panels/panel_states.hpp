#pragma once
// What the main window's panels keep between frames, one struct each, owned
// by the application in UiState: the phones menu's typed address and its
// error, the side panel's tab and the camera sliders while their knob is
// held, the preview's fit. The panels read the engine's state from the
// frame's snapshot, never from here; the toolkit keeps only what it owns
// (the open header, scrolling, the widget being held). The Effects tab's and
// the bottom strip's blocks have headers of their own.

#include <optional>
#include <string>

namespace quorvel::app {

struct PhonesMenuState {
    std::string address_text;
    // Why the typed address was refused; shown under the field.
    std::optional<std::string> address_error;
};

// The selected tab of the side panel.
enum class ControlsTab { Video, Picture, Effects };

struct SidePanelState {
    ControlsTab tab = ControlsTab::Video;
    // The Bitrate and Zoom sliders' values while their knob is held.
    std::optional<double> bitrate_drag;
    std::optional<double> zoom_drag;
};

// How the preview fits the video.
enum class PreviewFit { Auto, FitWidth, FitHeight };

struct PreviewState {
    PreviewFit fit = PreviewFit::Auto;
};

}  // namespace quorvel::app
