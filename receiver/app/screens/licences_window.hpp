#pragma once
// The "Open-source licenses" window's body: a line of thanks above the
// notices built into the program, drawn as a list that lays out only the
// lines in view. It keeps nothing between frames but the toolkit's own
// scrolling; whether it is open is the application's LicencesWindowState.

namespace quorvel::app {

void licences_window();

}  // namespace quorvel::app
