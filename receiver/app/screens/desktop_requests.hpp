#pragma once
// Carrying out what the screens ask of other programs: the file manager
// showing install-camera.cmd selected in the program's folder, the browser
// opening the donation page. Finding the program's folder reads the system
// and starting a program may wait on the session bus or the disk, so each
// request runs on a worker; the window asks and never waits.

#include "screens/screen_states.hpp"

namespace quorvel::app {

inline constexpr const char* donation_address = "https://quorvel.app/donate";

// The real thing, on the calling thread.
void open_on_desktop(DesktopRequest request);

// Run once per frame after the screens: forgets a worker that has finished,
// then starts this frame's request (dropped while one is still under way).
void carry_out_desktop_request(DesktopRequests& requests);

}  // namespace quorvel::app
