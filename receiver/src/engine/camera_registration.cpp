/*
 * Forwards to the media side's registration when its header is found at compile time, and
 * otherwise fails with a fixed text.
 */
#include "engine/camera_registration.hpp"

#if __has_include("media/wincam/registration.hpp")
#include "media/wincam/registration.hpp"
#define QUORVEL_HAS_CAMERA_REGISTRATION 1
#endif

namespace quorvel::engine {

Result<void> register_camera() {
#ifdef QUORVEL_HAS_CAMERA_REGISTRATION
    return media::register_virtual_camera();
#else
    return fail("the Quorvel camera isn't installed on this PC (its registration is not built)");
#endif
}

}  // namespace quorvel::engine
