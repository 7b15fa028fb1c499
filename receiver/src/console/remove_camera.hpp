#pragma once
// Removing the virtual camera's registration, which the uninstaller asks for
// with `--remove-camera`. It addresses the camera with the same arguments
// that register it, so it removes exactly that camera.

#include "core/error.hpp"

namespace quorvel::console {

// Errors: "Windows refused the virtual camera: {}", "removing the virtual
// camera failed: {}" with the system's text.
Result<void> remove_virtual_camera();

}  // namespace quorvel::console
