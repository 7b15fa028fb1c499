#include "platform/gtk_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace quorvel::app {
namespace {

// AppIndicator's library needs GTK's and so loads it; each call is looked up
// in the library that holds it or the ones it needs.
constexpr const char* gtk_file = "libgtk-3.so.0";
constexpr const char* indicator_file = "libayatana-appindicator3.so.1";

std::string loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

Result<GtkCalls> load() {
    // Kept for the process: GTK cannot be unloaded once started.
    void* gtk = ::dlopen(gtk_file, RTLD_NOW | RTLD_LOCAL);
    if (gtk == nullptr) return fail("could not load GTK: {}", loader_error());
    void* indicator = ::dlopen(indicator_file, RTLD_NOW | RTLD_LOCAL);
    if (indicator == nullptr) return fail("could not load the AppIndicator library: {}", loader_error());
    GtkCalls calls;
    std::string missing;
    const auto find = [&](auto& slot, const char* name) {
        void* found = ::dlsym(indicator, name);
        if (found == nullptr) found = ::dlsym(gtk, name);
        if (found == nullptr && missing.empty()) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
    };
#define QUORVEL_GTK_FIND(name) find(calls.name, #name);
    QUORVEL_GTK_CALLS(QUORVEL_GTK_FIND)
#undef QUORVEL_GTK_FIND
    if (!missing.empty()) return fail("GTK has no {}", missing);
    return calls;
}

}  // namespace

Result<const GtkCalls*> gtk_calls() {
    static std::once_flag once;
    static Result<GtkCalls> loaded = fail("not loaded");
    std::call_once(once, [] { loaded = load(); });
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace quorvel::app
