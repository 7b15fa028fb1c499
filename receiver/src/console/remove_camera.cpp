#include "console/remove_camera.hpp"

#include "media/wincam/camera_id.hpp"
#include "media/wincam/registration.hpp"
#include "mf/base.hpp"
#include "mf/com.hpp"
#include "storage/logging.hpp"

namespace quorvel::console {

Result<void> remove_virtual_camera() {
    // The same creation as registration, so the call addresses the same camera.
    auto camera = media::create_virtual_camera();
    if (!camera) return fail(camera.error());
    if (HRESULT hr = (*camera)->Remove(); FAILED(hr))
        return fail("removing the virtual camera failed: {}", mf::windows_error_text(hr));
    camera->reset();
    log_target("quorvel_receiver::wincam")
        ->info("virtual camera \"{}\" removed", mf::to_utf8(media::camera_friendly_name));
    return {};
}

}  // namespace quorvel::console
