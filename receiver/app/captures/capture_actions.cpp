/*
 * Opens captures and folders, and splits deletion so that the strip never waits for the Trash.
 * delete_capture only queues the path and name on the strip, move_to_trash does the blocking GIO
 * work without touching the strip, and report_trash_move turns the result into the strip's text.
 */
#include "captures/capture_actions.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include "captures/strip_state.hpp"
#include "platform/file_manager.hpp"

namespace quorvel::app {

namespace {

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

}  // namespace

void open_in_explorer(const std::filesystem::path& path) { open_in_file_manager(absolute_path(path)); }

Result<void> move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string message = error && error->message ? error->message : "the Trash refused it";
    g_clear_error(&error);
    // The text is copied out of the GError before it is freed.
    return std::unexpected(Error(std::move(message)));
}

void make_and_open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    open_in_explorer(folder);
}

void delete_capture(StripState& strip, const std::filesystem::path& path, const std::string& name) {
    strip.trash_requests.emplace_back(path, name);
}

void report_trash_move(StripState& strip, const std::string& name, const std::optional<Result<void>>& moved,
                       std::chrono::steady_clock::time_point now) {
    // The outer optional must be tested before it is dereferenced. Empty means that no result came
    // back, so there is no reason to show; otherwise the inner Result tells success from GIO's
    // error.
    if (!moved)
        strip.set_error(fmt::format("Couldn't move {} to the Trash.", name), now);
    else if (*moved)
        strip.set_status(fmt::format("Moved {} to the Trash.", name), false, now);
    else
        strip.set_error(fmt::format("Couldn't move {} to the Trash: {}", name, moved->error().message()), now);
    strip.last_scan.reset();
}

}  // namespace quorvel::app
