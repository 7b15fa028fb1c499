// quorvel-regsvr: registers an in-process COM server library in the
// stand-in registry by calling its DllRegisterServer, or unregisters it with
// -u through DllUnregisterServer. The library must pass the same path rule
// as loading it does (see mf/library.hpp), so nothing that others could
// replace gets registered.

#include <cstdio>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "mf/library.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Registers (or with -u unregisters) an in-process COM server library."};
    bool unregister = false;
    std::string path;
    app.add_flag("-u,--unregister", unregister, "call DllUnregisterServer instead of DllRegisterServer");
    app.add_option("library", path, "the library file")->required();
    CLI11_PARSE(app, argc, argv);

    // A relative path is the user's own, relative to where they are; the
    // rule then applies to the absolute one.
    std::error_code error;
    std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
    if (error) absolute = path;
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    auto library = quorvel::mf::load_library(absolute);
    if (!library) {
        std::fprintf(stderr, "quorvel-regsvr: %s\n", library.error().full().c_str());
        return 3;
    }
    auto function = quorvel::mf::library_export(*library, entry, absolute);
    if (!function) {
        std::fprintf(stderr, "quorvel-regsvr: %s\n", function.error().full().c_str());
        return 4;
    }
    HRESULT hr = reinterpret_cast<quorvel::mf::DllRegisterServerFunction>(*function)();
    if (FAILED(hr)) {
        std::fprintf(stderr, "quorvel-regsvr: %s in \"%s\" failed: %s\n", entry, absolute.c_str(),
                     quorvel::mf::windows_error_text(hr).c_str());
        return 5;
    }
    std::printf("%s in \"%s\" succeeded.\n", entry, absolute.c_str());
    return 0;
}
