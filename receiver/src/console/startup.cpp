/*
 * Turns parsed command-line options into checked values, or into an error that quotes the bad one,
 * and words several of the console's messages. The device check builds its error from the set-up
 * hint, and a chosen background is handed on to the effects. The environment set-up is the one
 * step that changes the process: it sets variables and may create a folder, so it has to run
 * before GStreamer is initialised, which is when they are read. Phone names, device paths and
 * background ids go through `shown` on their way into a message.
 */
#include "console/startup.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "console/terminal_text.hpp"
#include "core/files.hpp"
#include "platform/folders.hpp"
#include "storage/text.hpp"

namespace quorvel::console {
namespace {

// stat follows symbolic links, so the owner and mode judged are those of the file a link leads to.
// A path that can't be read, or that isn't a regular file, gives false. Mode 0755 owned by root
// passes, while 0775 fails on the group's write bit.
bool is_root_owned_and_closed(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// N of a device path /dev/videoN, written as the kernel names its devices
// (no leading zero) and within the numbers a video device can have.
std::optional<unsigned> video_number(std::string_view device) {
    constexpr std::string_view prefix = "/dev/video";
    if (!device.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = device.substr(prefix.size());
    // The limit of three digits also keeps the sum below from overflowing. "0" passes, "07" is
    // refused for its leading zero.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    unsigned number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 255) return std::nullopt;
    return number;
}

std::string joined_ids() {
    std::string out;
    for (auto id : builtin_background_ids) out += (out.empty() ? "" : ", ") + std::string(id);
    return out;
}

}  // namespace

// The width alone must be even: 1920x1081 passes, 1921x1080 does not. The bounds themselves are
// allowed on both sides.
Result<void> check_output_format(media::FrameSize size, std::uint32_t fps) {
    if (size.width < min_side || size.width > max_width || size.width % 2 != 0 || size.height < min_side ||
        size.height > max_height)
        return fail("unsupported output size {}x{} (the width must be even, {} to {}, and the height {} to {})",
                    size.width, size.height, min_side, max_width, min_side, max_height);
    if (fps < 1 || fps > max_fps) return fail("unsupported output frame rate {} (1 to {})", fps, max_fps);
    return {};
}

// A script that qualifies wins whatever the device is. Otherwise "/dev/video10" gives video_nr=10,
// and a path such as "/dev/video010" or "/dev/video256" yields no number, so the command leaves it
// out.
std::string v4l2_setup_hint(std::string_view device, const std::filesystem::path& system_script) {
    if (is_root_owned_and_closed(system_script)) return fmt::format("sudo {}", system_script.string());
    if (auto number = video_number(device))
        return fmt::format("sudo modprobe v4l2loopback video_nr={} card_label=Quorvel exclusive_caps=1", *number);
    return "sudo modprobe v4l2loopback card_label=Quorvel exclusive_caps=1";
}

Result<void> check_v4l2_device(const std::string& device) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link at this path still
    // counts as present.
    const auto status = std::filesystem::symlink_status(device, ec);
    if (!ec && std::filesystem::exists(status)) return {};
    return fail("{} does not exist. Load v4l2loopback first:\n  {}", shown(device), v4l2_setup_hint(device));
}

Result<void> check_window_display() {
    // One variable that is set is enough, and an empty one counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return {};
    return fail("--output window needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set");
}

// A background image takes precedence: when one is given, args.background is not looked at.
Result<Background> choose_background(const Args& args) {
    if (!args.background_image) {
        // Built in place in the result: moving a finished Background in makes
        // g++ 12 warn about the string of the alternative it does not hold.
        if (args.background == BackgroundEffect::Blur) return Background::Blur{0.6f};
        return Background::Off{};
    }
    const std::string& text = *args.background_image;
    if (text.starts_with("builtin:")) {
        // The id after the eight characters of the prefix serves only for the comparison. The
        // Image keeps the whole text, "builtin:ocean" and not "ocean", so the prefix still tells a
        // built-in picture from a file path.
        const std::string_view id = std::string_view(text).substr(8);
        for (auto known : builtin_background_ids)
            if (known == id) return Background(Background::Image{text});
        return fail("unknown built-in background {}; pick one of: {}", shown(id), joined_ids());
    }
    std::error_code ec;
    // Empty text is not passed to absolute, so it is refused below with its own message. Making
    // the path absolute here ties it to the current working directory at start-up.
    const std::filesystem::path absolute = text.empty() ? std::filesystem::path() : std::filesystem::absolute(text, ec);
    if (text.empty() || ec)
        return fail("background image {}: {}", shown(text), ec ? ec.message() : std::string("empty path"));
    if (!std::filesystem::is_regular_file(absolute, ec))
        return fail("background image {} does not exist or is not a file", shown(absolute.string()));
    // The path is kept as a string in the Background, so it must be valid UTF-8 by then. The
    // message needs a repaired copy because the original would put the malformed bytes into it.
    if (!is_valid_utf8(absolute.string()))
        return fail("background image path {} is not valid UTF-8", to_valid_utf8(absolute.string()));
    return Background(Background::Image{absolute.string()});
}

Effects effects_for(const Args& args, Background background) {
    Effects effects;
    effects.look = args.look;
    effects.background = std::move(background);
    return effects;
}

void set_gstreamer_environment(const std::filesystem::path& program_dir) {
    std::error_code ec;
    const auto plugins = program_dir / "gstreamer" / "plugins";
    // Without a plug-in folder beside the program nothing is changed, not even the registry, so a
    // system-wide GStreamer keeps its own settings. Past this point the variables are overwritten
    // even if the user had set them.
    if (program_dir.empty() || !std::filesystem::is_directory(plugins, ec)) return;
    ::setenv("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str(), 1);
    const auto scanner = program_dir / "gst-plugin-scanner.exe";
    if (std::filesystem::exists(std::filesystem::symlink_status(scanner, ec)))
        ::setenv("GST_PLUGIN_SCANNER_1_0", scanner.c_str(), 1);

    // Never a shared temporary folder: another user could plant the registry there.
    std::optional<std::filesystem::path> folder;
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
        const auto ours = std::filesystem::path(local) / "Quorvel";
        // When the folder can't be created, `folder` stays empty and the private temporary folder
        // is tried next. If that fails too, GST_REGISTRY_1_0 is left as it was.
        if (create_dirs(ours, 0700)) folder = ours;
    }
    if (!folder)
        if (auto temp = platform::private_temp_dir()) folder = *temp;
    if (folder) ::setenv("GST_REGISTRY_1_0", (*folder / "gstreamer-registry.bin").c_str(), 1);
}

std::vector<std::string> phone_list_lines(const std::vector<link::DiscoveredPhone>& phones, link::PairedStore& store) {
    if (phones.empty()) return {"No phones found. Is the Quorvel app open and on the same Wi-Fi?"};
    std::vector<std::string> lines;
    for (const auto& phone : phones) {
        std::string_view status = "not paired: run with --pair";
        // The protocol is tested first, so a phone with another protocol number is reported as too
        // old even if it is paired. A phone that announces no fingerprint can't be looked up and
        // keeps the "not paired" text.
        if (phone.protocol != 2)
            status = "app too old: update it";
        else if (phone.fingerprint && store.is_paired(*phone.fingerprint))
            status = "paired";
        lines.push_back(fmt::format("{}  {}  ({})", shown(phone.name), phone.address.to_string(), status));
    }
    return lines;
}

std::string output_ready_line(const Args& args) {
    if (args.output == OutputTarget::V4l2)
        return fmt::format("virtual camera ready on {} ({}x{})", shown(args.device), args.size.width, args.size.height);
    return fmt::format("output ready ({}x{})", args.size.width, args.size.height);
}

}  // namespace quorvel::console

namespace quorvel::console {

std::string error_report(const Error& error) {
    std::string out = fmt::format("Error: {}\n", error.message());
    std::vector<const Error*> causes;
    // The chain is walked from the outermost cause inwards. The pointers belong to `error`, which
    // outlives this list.
    for (const Error* cause = error.cause(); cause != nullptr; cause = cause->cause()) causes.push_back(cause);
    if (causes.empty()) return out;
    out += "\nCaused by:\n";
    // A single cause is printed without a number. Two causes come out as "    0: ..." and "    1:
    // ...", counted from zero.
    for (std::size_t i = 0; i < causes.size(); ++i)
        out += causes.size() == 1 ? fmt::format("    {}\n", causes[i]->message())
                                  : fmt::format("    {}: {}\n", i, causes[i]->message());
    return out;
}

}  // namespace quorvel::console
