#pragma once
// Loading an in-process COM server the way the platform does for a class
// registered in the stand-in registry, and the rule that keeps that safe:
// a library is loaded only from an absolute path that is its own real path
// (no symbolic link on the way, so the registry says exactly which file runs),
// naming a regular file owned by this user or root, in folders that are
// also owned by this user or root, and none of them writable by group or
// others (a sticky folder such as /tmp counts as safe: nobody else can
// replace what we own in it). A bare name is never handed to the library
// search path. A loaded library is never unloaded.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "mf/com.hpp"

namespace quorvel::mf {

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();

// The path itself when the rule above holds, else why not.
Result<std::filesystem::path> check_library_path(std::string_view path);

// check_library_path, then the library loaded with every symbol bound now and
// kept to itself. Never closed.
Result<void*> load_library(std::string_view path);
// The named export of a loaded library.
Result<void*> library_export(void* library, const char* name, std::string_view path);

struct RegisteredServer {
    std::filesystem::path path;   // the InprocServer32 default value
    std::string threading_model;  // its "ThreadingModel", empty when missing
    DllGetClassObjectFunction get_class_object = nullptr;
    DllCanUnloadNowFunction can_unload_now = nullptr;
};

// Reads "Software\Classes\CLSID\{clsid}\InprocServer32" of
// HKEY_LOCAL_MACHINE, loads the library it names under the rule above and
// finds its DllGetClassObject and DllCanUnloadNow.
Result<RegisteredServer> load_registered_server(const GUID& clsid);

}  // namespace quorvel::mf
