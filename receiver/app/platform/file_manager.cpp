/*
 * Hands folders, files and web pages to the desktop without making the caller wait for the result.
 * Selecting a file is tried over the session bus first, and opening its parent folder through
 * xdg-open is the fallback.
 */
#include "platform/file_manager.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "core/thread.hpp"

extern char** environ;

namespace quorvel::app {

namespace {

void start_opener(const std::string& what) {
    const char* argv[] = {"xdg-open", what.c_str(), nullptr};
    pid_t pid = 0;
    // The pid is valid only after a start that returned 0, so a failure must leave before the
    // reaping thread.
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
    // Reaped on a short thread of its own, so that no caller waits.
    spawn_named("reap-xdg-open", [pid] {
        int status = 0;
        // A signal can interrupt the wait, which is then repeated; without it the ended child
        // would stay a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // With no auto-start, a file manager that is not running makes this fail, as does no answer
    // within 3 seconds, and the caller then falls back.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
        &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

void show_in_folder(const std::filesystem::path& path) {
    std::error_code ec;
    // Resolved before the thread starts, so a later change of the working directory cannot alter
    // the result.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    spawn_named("show-in-folder", [absolute] {
        GFile* file = g_file_new_for_path(absolute.c_str());
        gchar* uri = g_file_get_uri(file);
        const std::string text = uri ? uri : "";
        g_free(uri);
        g_object_unref(file);
        if (text.empty() || !show_items(text)) open_in_file_manager(absolute.parent_path());
    }).detach();
}

void open_in_file_manager(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(folder, ec).string();
    if (ec) return;
    start_opener(path);
}

void open_web_page(const char* address) { start_opener(address); }

}  // namespace quorvel::app
