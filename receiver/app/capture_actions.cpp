/*
 * Opens captures, shows them in the file manager and moves them to the Trash through GIO. Showing
 * a file runs on a detached thread, which asks over the session bus and falls back to opening the
 * parent folder. Deleting works on the caller's thread and returns once the move has ended, with
 * the outcome left in the strip's status or error text.
 */
#include "capture_actions.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "file_manager.hpp"
#include "strip_state.hpp"

namespace quorvel::app {

namespace {

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    // The error_code overload keeps a failed lookup of the current directory from throwing; the
    // path is then used as given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

bool show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The "^as" format reads this array up to the null pointer, so the terminator must stay.
    const gchar* uris[] = {uri.c_str(), nullptr};
    // A file manager that isn't running is not started by this call, and one that doesn't answer
    // is given up after 3000 ms. Both end in false, which makes show_in_folder use its fallback.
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

void open_in_explorer(const std::filesystem::path& path) { open_in_file_manager(absolute_path(path)); }

void show_in_folder(const std::filesystem::path& path) {
    const auto absolute = absolute_path(path);
    // The bus call may wait for the file manager: off the window's thread.
    spawn_named("show-in-folder", [absolute] {
        GFile* file = g_file_new_for_path(absolute.c_str());
        gchar* uri = g_file_get_uri(file);
        const std::string text = uri ? uri : "";
        g_free(uri);
        g_object_unref(file);
        if (text.empty() || !show_items(text)) open_in_file_manager(absolute.parent_path());
    }).detach();
}

Result<void> move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string message = error && error->message ? error->message : "the Trash refused it";
    g_clear_error(&error);
    return std::unexpected(Error(std::move(message)));
}

void delete_capture(StripState& strip, const std::filesystem::path& path, const std::string& name,
                    std::chrono::steady_clock::time_point now) {
    if (auto moved = move_to_trash(path); moved)
        strip.set_status(fmt::format("Moved {} to the Trash.", name), false, now);
    else
        strip.set_error(fmt::format("Couldn't move {} to the Trash: {}", name, moved.error().message()), now);
    // Cleared after a failure as well, so the strip holds no earlier scan whichever way the move
    // went.
    strip.last_scan.reset();
}

}  // namespace quorvel::app
