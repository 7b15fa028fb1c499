#pragma once
// PanelsState: The main window panels' block of the application object that the frame's snapshot does not carry (the phones menu's address field, the health window).

namespace quorvel::app {

struct PanelsState {};

}  // namespace quorvel::app
