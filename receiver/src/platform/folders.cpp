#include "platform/folders.hpp"

#include "core/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace quorvel::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

// An XDG base folder. A relative one is invalid and ignored, as the XDG base
// directory rules say: taken as it stands it would name another folder in
// each working folder, and with it another identity and no paired phones.
std::optional<std::filesystem::path> xdg_base(const char* name) {
    auto dir = env_path(name);
    if (!dir || dir->is_relative()) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> under_home(const char* relative) {
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / relative;
}

// One entry of user-dirs.dirs: XDG_VIDEOS_DIR="$HOME/Videos". A folder set to
// $HOME itself means the user turned it off.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key) {
    auto config = xdg_base("XDG_CONFIG_HOME");
    if (!config) config = under_home(".config");
    auto home = env_path("HOME");
    if (!config) return std::nullopt;

    // Read like the programs' own files: a FIFO or a huge file in its place
    // counts as no entry instead of stalling or filling memory.
    auto text_of_file = read_file(*config / "user-dirs.dirs", max_own_file_bytes);
    if (!text_of_file) return std::nullopt;
    std::istringstream file(*text_of_file);
    std::string line;
    while (std::getline(file, line)) {
        std::string_view text = line;
        if (!text.starts_with(key) || text.substr(key.size(), 2) != "=\"") continue;
        text.remove_prefix(key.size() + 2);
        auto end = text.rfind('"');
        if (end == std::string_view::npos) return std::nullopt;
        text = text.substr(0, end);
        constexpr std::string_view home_prefix = "$HOME";
        if (text.starts_with(home_prefix)) {
            if (!home) return std::nullopt;
            std::string_view rest = text.substr(home_prefix.size());
            while (rest.starts_with('/')) rest.remove_prefix(1);
            if (rest.empty()) return std::nullopt;
            return *home / std::string(rest);
        }
        if (!text.starts_with('/')) return std::nullopt;
        return std::filesystem::path(std::string(text));
    }
    return std::nullopt;
}

Result<void> check_private_dir(const std::filesystem::path& dir) {
    struct stat info{};
    if (::lstat(dir.c_str(), &info) != 0) return fail("{}: {}", dir.string(), std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return fail("{} is not a folder", dir.string());
    if (info.st_uid != ::geteuid()) return fail("{} belongs to another user", dir.string());
    if ((info.st_mode & 077) != 0) return fail("{} is open to other users", dir.string());
    return {};
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto dir = env_path("APPDATA")) return dir;
    if (auto dir = xdg_base("XDG_CONFIG_HOME")) return dir;
    return under_home(".config");
}

std::optional<std::filesystem::path> local_data_dir() {
    if (auto dir = env_path("LOCALAPPDATA")) return dir;
    if (auto dir = xdg_base("XDG_DATA_HOME")) return dir;
    return under_home(".local/share");
}

std::optional<std::filesystem::path> user_profile_dir() {
    if (auto dir = env_path("USERPROFILE")) return dir;
    return env_path("HOME");
}

std::optional<std::filesystem::path> videos_dir() { return xdg_user_dir("XDG_VIDEOS_DIR"); }
std::optional<std::filesystem::path> pictures_dir() { return xdg_user_dir("XDG_PICTURES_DIR"); }

Result<std::filesystem::path> private_temp_dir() {
    if (auto runtime = xdg_base("XDG_RUNTIME_DIR"); runtime && check_private_dir(*runtime))
        return *runtime;
    const std::filesystem::path base = env_path("TMPDIR").value_or("/tmp");
    std::filesystem::path dir = base / ("quorvel-" + std::to_string(::geteuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("{}: {}", dir.string(), std::strerror(errno));
    if (auto checked = check_private_dir(dir); !checked) return fail(checked.error());
    return dir;
}

std::string computer_name() {
    if (const char* name = std::getenv("COMPUTERNAME"); name != nullptr && *name != '\0') return name;
    // Linux has no COMPUTERNAME; the host name is what users know the machine by.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
    return "Computer";
}

}  // namespace quorvel::platform
