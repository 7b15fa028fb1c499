// The camera library's whole interface: the four entry points of an
// in-process COM server. Once loaded the library stays loaded (it never
// agrees to be unloaded), so its objects may outlive every class factory.

#include "lib.hpp"

#define QUORVEL_EXPORT extern "C" __attribute__((visibility("default")))

QUORVEL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept {
    return quorvel::wincam::get_class_object(clsid, riid, object);
}

QUORVEL_EXPORT HRESULT DllCanUnloadNow() noexcept { return S_FALSE; }

QUORVEL_EXPORT HRESULT DllRegisterServer() noexcept { return quorvel::wincam::register_server(); }

QUORVEL_EXPORT HRESULT DllUnregisterServer() noexcept { return quorvel::wincam::unregister_server(); }
