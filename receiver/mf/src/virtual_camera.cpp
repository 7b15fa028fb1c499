/*
 * Registers virtual cameras by writing records to the file-based registry and lists the records
 * found there. MFCreateVirtualCamera checks its arguments and makes an object without touching the
 * registry; Start writes the record, and Remove or, for a session camera, the destructor deletes
 * it. Records are keyed by source id, so two objects with the same id share one.
 * registered_virtual_cameras reads them back without needing any camera object. After Shutdown the
 * camera's own methods answer MF_E_SHUTDOWN, but the record stays.
 */
#include "mf/virtual_camera.hpp"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <new>

#include "async_result.hpp"
#include "attribute_store.hpp"
#include "mf/com_object.hpp"
#include "mf/platform.hpp"
#include "mf/registry.hpp"
#include "registry_file.hpp"

namespace {

using namespace quorvel::mf::detail;
using quorvel::mf::ComPtr;

// Each camera is a direct child key named by its source id. start() adds no entry for this parent
// key itself.
constexpr std::string_view cameras_key = "HKEY_LOCAL_MACHINE\\Software\\Quorvel\\VirtualCameras";

RegistryValue text_value(std::string name, std::string_view text) {
    std::u16string wide = quorvel::mf::to_utf16(text);
    // The vector starts zeroed with room for one more unit, which becomes the terminator: "Hi"
    // takes 6 bytes.
    std::vector<std::uint8_t> bytes((wide.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), wide.data(), wide.size() * 2);
    return RegistryValue{std::move(name), REG_SZ, std::move(bytes)};
}

// Four bytes in the machine's own order, the size registered_virtual_cameras insists on when
// reading.
RegistryValue dword_value(std::string name, DWORD n) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &n, 4);
    return RegistryValue{std::move(name), REG_DWORD, std::move(bytes)};
}

// mutex_ guards started_ and shut_down_; the other members are const. It is not held during
// registry work, which may wait for another process's file lock.
class VirtualCamera final : public ComObject<AttributesOn<IMFVirtualCamera>> {
public:
    VirtualCamera(MFVirtualCameraLifetime lifetime, MFVirtualCameraAccess access, std::string name,
                  std::string source_id)
        : lifetime_(lifetime), access_(access), name_(std::move(name)), source_id_(std::move(source_id)) {}

    ~VirtualCamera() override {
        // Without the started_ test, dropping an object that was never started could delete the
        // record another object wrote for the same source id. A system camera's record outlives
        // its object.
        if (lifetime_ == MFVirtualCameraLifetime_Session && started_) remove_record();
    }

    HRESULT AddDeviceSourceInfo(LPCWSTR) noexcept override { return live(E_NOTIMPL); }
    HRESULT AddProperty(const DEVPROPKEY*, DEVPROPTYPE, const BYTE*, ULONG) noexcept override {
        return live(E_NOTIMPL);
    }
    HRESULT AddRegistryEntry(LPCWSTR, LPCWSTR, DWORD, const BYTE*, ULONG) noexcept override {
        return live(E_NOTIMPL);
    }

    // The outcome is reported twice: returned at once and, when a callback is given, passed to it
    // through an async result, failures included.
    HRESULT Start(IMFAsyncCallback* callback) noexcept override {
        HRESULT hr = start();
        if (callback != nullptr) {
            auto result = ComPtr<IMFAsyncResult>::attach(make_async_result(nullptr, nullptr, hr));
            // If no async result could be made, the callback is not called and the return value is
            // the only report.
            if (result) invoke_later(callback, result.get());
        }
        return hr;
    }
    HRESULT Stop() noexcept override { return live(E_NOTIMPL); }
    // Works by source id, so it also deletes a record this object did not write. With no record
    // there, the caller gets the HRESULT for ERROR_FILE_NOT_FOUND.
    HRESULT Remove() noexcept override {
        if (shut_down()) return MF_E_SHUTDOWN;
        HRESULT hr = remove_record();
        if (SUCCEEDED(hr)) {
            std::lock_guard lock(mutex_);
            // Tells the destructor that there is nothing left to delete.
            started_ = false;
        }
        return hr;
    }
    HRESULT GetMediaSource(IMFMediaSource** source) noexcept override {
        if (source != nullptr) *source = nullptr;
        return live(E_NOTIMPL);
    }
    HRESULT SendCameraProperty(REFGUID, ULONG, ULONG, void*, ULONG, void*, ULONG, ULONG*) noexcept override {
        return live(E_NOTIMPL);
    }
    HRESULT CreateSyncEvent(REFGUID, ULONG, ULONG, HANDLE, IMFCameraSyncObject**) noexcept override {
        return live(E_NOTIMPL);
    }
    HRESULT CreateSyncSemaphore(REFGUID, ULONG, ULONG, HANDLE, LONG, IMFCameraSyncObject**) noexcept override {
        return live(E_NOTIMPL);
    }
    HRESULT Shutdown() noexcept override {
        std::lock_guard lock(mutex_);
        // Reads the flag directly, because shut_down() would lock mutex_ a second time. A repeated
        // Shutdown reports MF_E_SHUTDOWN.
        if (shut_down_) return MF_E_SHUTDOWN;
        shut_down_ = true;
        return S_OK;
    }

private:
    void* find(REFIID riid) noexcept override {
        // Attributes are reached through IMFVirtualCamera, so both ids give the same pointer.
        if (riid == IMFAttributes::iid || riid == IMFVirtualCamera::iid) return static_cast<IMFVirtualCamera*>(this);
        return nullptr;
    }
    bool shut_down() {
        std::lock_guard lock(mutex_);
        return shut_down_;
    }
    // Shutdown takes precedence: `otherwise` is returned only while the camera is live.
    HRESULT live(HRESULT otherwise) { return shut_down() ? MF_E_SHUTDOWN : otherwise; }

    // Looks up the library registered for the source's class, checks that it is a regular file,
    // and only then writes the record. started_ is set last, so a failed start leaves it as it
    // was.
    HRESULT start() noexcept {
        if (shut_down()) return MF_E_SHUTDOWN;
        try {
            // The platform refuses a camera whose media source class cannot be loaded.
            auto library = quorvel::mf::read_registry_text(
                HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\" + source_id_ + "\\InprocServer32", "");
            if (!library) {
                if (library.error().is(quorvel::ErrorKind::NotFound)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
                return HRESULT_FROM_WIN32(registry_failure(library.error()));
            }
            struct stat info{};
            // stat follows symbolic links, so a link to a regular file is accepted.
            if (::stat(library->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            std::string path = std::string(cameras_key) + "\\" + source_id_;
            auto result = update_registry([&](RegistryData& registry) {
                // Clearing the old tree first means a restart leaves no values or subkeys from an
                // earlier record. Both steps happen in one update, so other processes that take
                // the lock do not see the key gone in between.
                registry.delete_tree(path);
                registry.key(path).values = {text_value("FriendlyName", name_), dword_value("Lifetime", lifetime_),
                                             dword_value("Access", access_)};
                return ERROR_SUCCESS;
            });
            // The callback returns ERROR_SUCCESS in every case, so only the file error needs
            // checking.
            if (!result) return HRESULT_FROM_WIN32(registry_failure(result.error()));
            std::lock_guard lock(mutex_);
            started_ = true;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT remove_record() noexcept {
        try {
            std::string path = std::string(cameras_key) + "\\" + source_id_;
            // When nothing was deleted, the error status makes update_registry return before
            // writing.
            auto result = update_registry(
                [&](RegistryData& registry) { return registry.delete_tree(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND; });
            if (!result) return HRESULT_FROM_WIN32(registry_failure(result.error()));
            // ERROR_SUCCESS maps to S_OK, so both outcomes go through the same conversion.
            return HRESULT_FROM_WIN32(*result);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    const MFVirtualCameraLifetime lifetime_;
    const MFVirtualCameraAccess access_;
    const std::string name_;
    const std::string source_id_;
    std::mutex mutex_;
    bool started_ = false;
    bool shut_down_ = false;
};

}  // namespace

HRESULT MFCreateVirtualCamera(MFVirtualCameraType type, MFVirtualCameraLifetime lifetime,
                              MFVirtualCameraAccess access, LPCWSTR friendly_name, LPCWSTR source_id,
                              const GUID* categories, ULONG category_count, IMFVirtualCamera** camera) noexcept {
    // The result pointer is checked and cleared before anything else, so every later failure
    // leaves it null. The platform must have been started before a camera can be made.
    if (camera == nullptr) return E_POINTER;
    *camera = nullptr;
    if (!MFIsStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    if (friendly_name == nullptr || source_id == nullptr) return E_POINTER;
    // Categories are checked just for a null list with a count above zero; they are not kept.
    if (type != MFVirtualCameraType_SoftwareCameraSource ||
        (lifetime != MFVirtualCameraLifetime_Session && lifetime != MFVirtualCameraLifetime_System) ||
        (access != MFVirtualCameraAccess_CurrentUser && access != MFVirtualCameraAccess_AllUsers) ||
        (categories == nullptr && category_count != 0))
        return E_INVALIDARG;
    try {
        std::string name = quorvel::mf::to_utf8(friendly_name);
        std::string id = quorvel::mf::to_utf8(source_id);
        // The id becomes part of two registry paths, so it must read as a GUID first. Its spelling
        // is kept as given.
        if (name.empty() || !quorvel::mf::guid_from_string(id)) return E_INVALIDARG;
        *camera = new VirtualCamera(lifetime, access, std::move(name), std::move(id));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

namespace quorvel::mf {

Result<std::vector<VirtualCameraRecord>> registered_virtual_cameras() {
    auto registry = detail::load_registry();
    if (!registry) return fail(registry.error());
    std::vector<VirtualCameraRecord> cameras;
    for (const RegistryKey& key : registry->keys) {
        std::string_view path = key.path;
        // With a parent path of N characters, a match needs at least N + 2: a backslash at
        // position N and one character of id. Testing the length first keeps the later accesses in
        // range.
        if (path.size() <= cameras_key.size() + 1 || !same_name(path.substr(0, cameras_key.size()), cameras_key) ||
            path[cameras_key.size()] != '\\')
            continue;
        std::string_view id = path.substr(cameras_key.size() + 1);
        // A further backslash means a key below a camera, not a camera.
        if (id.find('\\') != std::string_view::npos) continue;
        // Values that are absent or do not fit leave these defaults, so a camera with an
        // incomplete record is still listed.
        VirtualCameraRecord record{std::string(id), {}, 0, 0};
        if (const RegistryValue* v = find_value(key, "FriendlyName"); v != nullptr && v->type == REG_SZ) {
            // Same reading as text_of_sz: whole units only, with the terminator stripped before
            // conversion.
            std::u16string text(v->data.size() / 2, u'\0');
            std::memcpy(text.data(), v->data.data(), text.size() * 2);
            while (!text.empty() && text.back() == 0) text.pop_back();
            record.friendly_name = to_utf8(text);
        }
        // The size must be exactly 4, as the copy reads that many bytes whatever the stored type.
        if (const RegistryValue* v = find_value(key, "Lifetime"); v != nullptr && v->data.size() == 4)
            std::memcpy(&record.lifetime, v->data.data(), 4);
        if (const RegistryValue* v = find_value(key, "Access"); v != nullptr && v->data.size() == 4)
            std::memcpy(&record.access, v->data.data(), 4);
        cameras.push_back(std::move(record));
    }
    return cameras;
}

}  // namespace quorvel::mf
