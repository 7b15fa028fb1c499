#include "platform/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files.hpp"
#include "storage/text.hpp"
#include "platform/folders.hpp"

namespace quorvel::platform {
namespace {

constexpr std::string_view entry_name = "quorvel-app.desktop";

std::unexpected<AutostartError> system_failure(int code) {
    return std::unexpected(AutostartError{std::strerror(code), code});
}

// Each folder from the configuration folder down, created 0755 when missing;
// the error number of the first one that cannot be made.
int make_folder(const std::filesystem::path& dir) {
    struct stat info{};
    if (::stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (dir.has_parent_path() && dir.parent_path() != dir)
        if (int parent = make_folder(dir.parent_path()); parent != 0) return parent;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
    auto config = roaming_data_dir();
    if (!config) return std::nullopt;
    return *config / "autostart" / std::string(entry_name);
}

std::optional<std::string> own_program_path() {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    // The link of a program whose file was replaced or removed names no file.
    if (buffer.ends_with(" (deleted)") || !buffer.starts_with('/')) return std::nullopt;
    return buffer;
}

std::optional<std::string> desktop_exec_value(std::string_view program) {
    if (!program.starts_with('/') || !is_valid_utf8(program)) return std::nullopt;
    std::string quoted = "\"";
    for (char c : program) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        switch (c) {
            // Inside a quoted argument these four take a backslash.
            case '"': case '`': case '$': quoted += "\\"; quoted += c; break;
            // A backslash is escaped twice: once for the argument, once for
            // the string value that carries the whole line.
            case '\\': quoted += "\\\\\\\\"; break;
            // A lone % would start a field code.
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += "\" --minimized";
    return quoted;
}

std::optional<std::string> autostart_entry_text(std::string_view program) {
    auto exec = desktop_exec_value(program);
    if (!exec) return std::nullopt;
    return fmt::format("[Desktop Entry]\nType=Application\nName=Quorvel\nExec={}\nTerminal=false\n", *exec);
}

std::expected<void, AutostartError> enable_autostart(std::string_view program) {
    auto text = autostart_entry_text(program);
    if (!text) return std::unexpected(AutostartError{"the program's location can't be written in an autostart entry", 0});
    auto path = autostart_entry_path();
    if (!path) return system_failure(ENOENT);
    const std::filesystem::path dir = path->parent_path();
    if (int error = make_folder(dir); error != 0) return system_failure(error);
    // Asked first so that a refusal comes with its error number.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return system_failure(errno);
    if (auto written = replace_file(*path, unique_temp_path(*path), *text, 0644); !written)
        return std::unexpected(AutostartError{written.error().message(), 0});
    return {};
}

std::expected<void, AutostartError> disable_autostart() {
    auto path = autostart_entry_path();
    if (!path) return {};  // no configuration folder: no entry either
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return system_failure(errno);
    return {};
}

}  // namespace quorvel::platform
