#pragma once
// Starting the windowed program at log-in. On this system the entry is an XDG
// autostart file, "quorvel-app.desktop" in the "autostart" folder of the
// per-user configuration folder, whose Exec line starts the program by its
// absolute path with --minimized; the entry counts as on while that file
// exists, whatever it holds.
//
// The entry is written only with an absolute path: a bare program name would
// start whatever the session's search path finds under that name at log-in.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorvel::platform {

// <configuration folder>/autostart/quorvel-app.desktop; none without a
// configuration folder.
std::optional<std::filesystem::path> autostart_entry_path();

// The running program's absolute path (from /proc/self/exe); none when the
// system does not tell it or the file has been deleted since the start.
std::optional<std::string> own_program_path();

// The Exec value for `program` with --minimized: the path quoted by the
// desktop-entry rules ("`$\ escaped inside double quotes, % doubled, then
// the string value's own backslash escape). None for a path that is not
// absolute, not UTF-8, or holds a control character, which no Exec line can
// carry faithfully.
std::optional<std::string> desktop_exec_value(std::string_view program);

// The whole entry file for `program`; none as for desktop_exec_value.
std::optional<std::string> autostart_entry_text(std::string_view program);

// An autostart change that failed: the system's description and its error
// number (0 when the failure is not the system's).
struct AutostartError {
    std::string description;
    int code = 0;
};

// Writes the entry (atomically, creating the folder) for `program`.
std::expected<void, AutostartError> enable_autostart(std::string_view program);
// Deletes the entry; one that is already absent counts as deleted.
std::expected<void, AutostartError> disable_autostart();

}  // namespace quorvel::platform
