/*
 * Registers a software camera with Media Foundation in two stages, creation then start, turning
 * each failing HRESULT into an error text for the caller.
 */
#include "media/wincam/registration.hpp"

#include <spdlog/spdlog.h>

#include "media/wincam/camera_id.hpp"
#include "mf/platform.hpp"
#include "storage/logging.hpp"

namespace quorvel::media {
namespace {

std::shared_ptr<spdlog::logger> log() { return log_target("quorvel_receiver::wincam"); }

}  // namespace

Result<mf::ComPtr<IMFVirtualCamera>> create_virtual_camera() {
    if (HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL); FAILED(hr)) return fail(Error(mf::windows_error_text(hr)));
    mf::ComPtr<IMFVirtualCamera> camera;
    HRESULT hr = MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource, MFVirtualCameraLifetime_System,
                                       MFVirtualCameraAccess_CurrentUser, camera_friendly_name.data(),
                                       camera_class_id_text.data(), nullptr, 0, camera.put());
    if (FAILED(hr)) return fail("Windows refused the virtual camera: {}", mf::windows_error_text(hr));
    // A success code without an object still becomes an error, because register_virtual_camera
    // dereferences the pointer without a null check of its own.
    if (!camera) return fail("Windows refused the virtual camera: {}", "");
    return camera;
}

Result<void> register_virtual_camera() {
    auto camera = create_virtual_camera();
    if (!camera) return fail(camera.error());
    // Without a callback Start runs synchronously, so hr is the final outcome.
    HRESULT hr = (*camera)->Start(nullptr);
    if (FAILED(hr)) {
        std::string text = mf::windows_error_text(hr);
        camera->reset();
        return fail("the Quorvel camera isn't installed on this PC ({})", text);
    }
    // Drops only this reference; the system lifetime chosen at creation keeps the camera
    // registered.
    camera->reset();
    log()->info("virtual camera \"{}\" registered", mf::to_utf8(camera_friendly_name));
    return {};
}

}  // namespace quorvel::media
