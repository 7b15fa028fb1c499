#pragma once
// The engine's way to the virtual-camera registration: the media side's
// register_virtual_camera, behind one name the engine's seam defaults to.

#include "core/error.hpp"

namespace quorvel::engine {

Result<void> register_camera();

}  // namespace quorvel::engine
