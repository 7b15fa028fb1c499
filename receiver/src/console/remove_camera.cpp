#include "console/remove_camera.hpp"

namespace quorvel::console {

Result<void> remove_virtual_camera() {
    return fail("Windows refused the virtual camera: not available on this system");
}

}  // namespace quorvel::console
