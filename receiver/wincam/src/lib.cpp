/*
 * Implements the COM server behind the library's exports. A class-object request yields a factory,
 * and its CreateInstance builds an activator around an attribute store of its own, so no two
 * activators share settings. The other half writes the class's registry keys for the machine, or
 * takes them away, with both directions building the path through `class_key`.
 */
#include "lib.hpp"

#include <string>

#include "activator.hpp"
#include "mf/base.hpp"
#include "mf/guids.hpp"
#include "mf/platform.hpp"
#include "mf/registry.hpp"

namespace quorvel::wincam {
namespace {

// Counted in UTF-16 units with the terminator, as GetModuleFileNameW expects, not in bytes.
constexpr DWORD module_path_units = 1024;

class CameraClassFactory final : public ComObject<IClassFactory> {
public:
    // The local pointer drops its reference on return, so the caller's one comes from
    // QueryInterface; if `riid` is unknown, the new activator goes away here.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        ComPtr<IMFAttributes> attributes;
        // The 4 is only an initial capacity; the store grows if more attributes are set later.
        HRESULT hr = MFCreateAttributes(attributes.put(), 4);
        if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_VIRTUALCAMERA_PROVIDE_ASSOCIATED_CAMERA_SOURCES, 1);
        if (SUCCEEDED(hr)) hr = attributes->SetGUID(MFT_TRANSFORM_CLSID_Attribute, camera_class_id);
        if (FAILED(hr)) return keep_error_info(hr);
        ComPtr<CameraActivator> activator = CameraActivator::create(std::move(attributes));
        return activator->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

private:
    void* find_interface(REFIID riid) noexcept override {
        return riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    }
};

std::u16string class_key() { return u"Software\\Classes\\CLSID\\" + std::u16string(media::camera_class_id_text); }

// One REG_SZ value under HKEY_LOCAL_MACHINE, its terminator counted.
HRESULT set_text(const std::u16string& key, const char16_t* value_name, const std::u16string& text) {
    // The size is in bytes: "Both" has 4 characters plus the terminator, so 5 * 2 = 10.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    const LSTATUS status = RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), value_name, REG_SZ, text.c_str(), bytes);
    return keep_error_info(HRESULT_FROM_WIN32(status));
}

}  // namespace

HRESULT get_class_object(REFCLSID clsid, REFIID riid, void** object) noexcept {
    // The ids arrive as references; only the out pointer can be null here.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == camera_class_id)) return CLASS_E_CLASSNOTAVAILABLE;
    // A new object already counts one reference; `attach` takes that one over, where adding
    // another would leak the factory.
    ComPtr<CameraClassFactory> factory = ComPtr<CameraClassFactory>::attach(new CameraClassFactory());
    return factory->QueryInterface(riid, object);
}

HRESULT register_server() noexcept {
    HMODULE module = nullptr;
    // Looking up the address of this function finds the library itself rather than the host
    // program's executable. The reference count is left alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&register_server), &module))
        return keep_error_info(HRESULT_FROM_WIN32(static_cast<LSTATUS>(GetLastError())));
    WCHAR path[module_path_units] = {};
    // Cleared first because a successful call need not reset the last error, and a stale one would
    // look like a failure below.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(module, path, module_path_units);
    // A path cut short would point the frame server elsewhere: refuse it.
    const DWORD status = GetLastError();
    // A truncated path still returns a nonzero length, so the last error has to be checked too. A
    // zero length without an error code gets a substitute, since converting ERROR_SUCCESS would
    // report success.
    if (length == 0 || status != ERROR_SUCCESS)
        return keep_error_info(HRESULT_FROM_WIN32(static_cast<LSTATUS>(status != ERROR_SUCCESS ? status : ERROR_INSUFFICIENT_BUFFER)));

    const std::u16string key = class_key();
    const std::u16string server_key = key + u"\\InprocServer32";
    // A null value name sets the key's default value; missing keys on the way are created.
    HRESULT hr = set_text(server_key, nullptr, std::u16string(path, length));
    if (SUCCEEDED(hr)) hr = set_text(server_key, u"ThreadingModel", u"Both");
    if (SUCCEEDED(hr)) hr = set_text(key, nullptr, u"Quorvel camera");
    return hr;
}

HRESULT unregister_server() noexcept {
    return keep_error_info(HRESULT_FROM_WIN32(RegDeleteTreeW(HKEY_LOCAL_MACHINE, class_key().c_str())));
}

}  // namespace quorvel::wincam
