#pragma once
// Registering the virtual camera with the platform, so that its frame server
// loads the camera library whenever a program opens the camera. The
// registration outlives the call and the program (system lifetime); nothing
// stays with the caller. Calls may come from any thread, any number of
// times: each starts the media platform again and registers the same camera.
// No lock of ours is held while the platform works.

#include "core/error.hpp"
#include "mf/virtual_camera.hpp"

namespace quorvel::media {

// Starts the media platform and creates the camera object with the fixed
// registration values (software source, system lifetime, current-user
// access, "Quorvel", the camera's class id, no categories). Errors: the
// start-up failure itself, or "Windows refused the virtual camera: {}".
// Removing the camera uses this too, so both address the same camera.
Result<mf::ComPtr<IMFVirtualCamera>> create_virtual_camera();

// create_virtual_camera, then Start. A start failure gives "the Quorvel
// camera isn't installed on this PC ({})": the camera library was never
// registered. Success logs "virtual camera "Quorvel" registered".
Result<void> register_virtual_camera();

}  // namespace quorvel::media
