#pragma once
// PairingScreensState: The pairing, guide, settings and licences screens' block of the application object that UiState does not already hold.

namespace quorvel::app {

struct PairingScreensState {};

}  // namespace quorvel::app
