#pragma once
// Stands in for the platform's virtual-camera registration: MFCreateVirtualCamera
// and IMFVirtualCamera.
//
// A camera is named by its source id, the registry form of the media source's
// class id. Start records it in the stand-in registry under
// HKEY_LOCAL_MACHINE "Software\Quorvel\VirtualCameras\{source id}" (values
// "FriendlyName", "Lifetime", "Access"), which is where the frame-server
// harness finds it; but first it checks that the class is registered
// ("Software\Classes\CLSID\{source id}\InprocServer32" names an existing
// file) and otherwise fails with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
// as the platform does when the camera library was never installed. Remove
// deletes the record (ERROR_FILE_NOT_FOUND when there is none). A camera with
// session lifetime is removed again when its object goes; one with system
// lifetime stays. Only Start, Remove and Shutdown do anything; the other
// methods give E_NOTIMPL.
//
// Registering the camera:  MFStartup(MF_VERSION, MFSTARTUP_FULL);
//   MFCreateVirtualCamera(MFVirtualCameraType_SoftwareCameraSource,
//     MFVirtualCameraLifetime_System, MFVirtualCameraAccess_CurrentUser,
//     u"Quorvel", u"{clsid}", nullptr, 0, &camera); camera->Start(nullptr);
//   camera->Release().
// Removing it: the same creation, then camera->Remove() and Release().

#include <vector>

#include "core/error.hpp"
#include "mf/attributes.hpp"
#include "mf/events.hpp"
#include "mf/source.hpp"

enum MFVirtualCameraType { MFVirtualCameraType_SoftwareCameraSource = 0 };
enum MFVirtualCameraLifetime { MFVirtualCameraLifetime_Session = 0, MFVirtualCameraLifetime_System = 1 };
enum MFVirtualCameraAccess { MFVirtualCameraAccess_CurrentUser = 0, MFVirtualCameraAccess_AllUsers = 1 };

struct DEVPROPKEY {
    GUID fmtid;
    ULONG pid;
};
using DEVPROPTYPE = ULONG;
struct IMFCameraSyncObject;

struct IMFVirtualCamera : IMFAttributes {
    static constexpr GUID iid{0x1C08A864, 0xEF6C, 0x4C75, {0xAF, 0x59, 0x5F, 0x2D, 0x68, 0xDA, 0x95, 0x63}};
    virtual HRESULT AddDeviceSourceInfo(LPCWSTR info) noexcept = 0;
    virtual HRESULT AddProperty(const DEVPROPKEY* key, DEVPROPTYPE type, const BYTE* data, ULONG bytes) noexcept = 0;
    virtual HRESULT AddRegistryEntry(LPCWSTR name, LPCWSTR sub_key, DWORD type, const BYTE* data,
                                     ULONG bytes) noexcept = 0;
    // With a callback, it is invoked once the registration is done (status in
    // the result); the call itself is synchronous either way.
    virtual HRESULT Start(IMFAsyncCallback* callback) noexcept = 0;
    virtual HRESULT Stop() noexcept = 0;
    virtual HRESULT Remove() noexcept = 0;
    virtual HRESULT GetMediaSource(IMFMediaSource** source) noexcept = 0;
    virtual HRESULT SendCameraProperty(REFGUID property_set, ULONG property_id, ULONG flags, void* payload,
                                       ULONG payload_length, void* data, ULONG data_length,
                                       ULONG* data_written) noexcept = 0;
    virtual HRESULT CreateSyncEvent(REFGUID event_set, ULONG event_id, ULONG flags, HANDLE event,
                                    IMFCameraSyncObject** sync) noexcept = 0;
    virtual HRESULT CreateSyncSemaphore(REFGUID event_set, ULONG event_id, ULONG flags, HANDLE semaphore,
                                        LONG adjustment, IMFCameraSyncObject** sync) noexcept = 0;
    // Afterwards every method gives MF_E_SHUTDOWN.
    virtual HRESULT Shutdown() noexcept = 0;
};
inline constexpr const GUID& IID_IMFVirtualCamera = IMFVirtualCamera::iid;

// MF_E_PLATFORM_NOT_INITIALIZED before MFStartup; E_POINTER for a null name,
// source id or out pointer; E_INVALIDARG for an empty name, a source id that
// is not a GUID in braces, or categories null with a non-zero count.
HRESULT MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                              MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                              const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) noexcept;

namespace quorvel::mf {

struct VirtualCameraRecord {
    std::string source_id;  // "{...}" as registered
    std::string friendly_name;
    DWORD lifetime = 0;
    DWORD access = 0;
};

// The cameras Start recorded and Remove has not removed, in registry order.
Result<std::vector<VirtualCameraRecord>> registered_virtual_cameras();

}  // namespace quorvel::mf
