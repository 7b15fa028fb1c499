#pragma once
// The console program's command line: the option table, the program's own
// value checks (`parse_resolution`, `parse_look`), the texts of its help and
// of its refusals, and the one `Args` record the rest of the program reads.
//
// Long options only, no positional arguments. Parsing never has side
// effects: it yields either `Args` or the text to print with its exit status
// (0 for help and version on standard output, 2 for a refusal on standard
// error), so the caller ends the program before anything else is set up.
// Values are checked here only for their form; what they mean (an address, a
// device, a picture) is tested by the start-up sequence and the connect loop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "media/video/output_layout.hpp"
#include "storage/effects.hpp"

namespace quorvel::console {

// Where the video goes. `Camera` writes the shared-memory frame feed that the
// virtual camera library reads.
enum class OutputTarget { V4l2, Window, Null, Camera };
enum class BackgroundEffect { Off, Blur };

struct Args {
    bool list = false;
    std::optional<std::string> host;
    std::optional<std::string> phone;
    OutputTarget output = OutputTarget::V4l2;
    std::string device = "/dev/video10";
    media::FrameSize size{1920, 1080};
    std::uint32_t fps = 30;
    bool hw_decode = false;
    Look look = Look::None;
    BackgroundEffect background = BackgroundEffect::Off;
    std::optional<std::string> background_image;
    bool pair = false;
    bool no_mic = false;
    bool remove_camera = false;
};

inline constexpr std::string_view command_name = "quorvel-receiver";
inline constexpr std::string_view command_version = "0.2.0";
inline constexpr std::string_view about_text =
    "Desktop receiver for Quorvel: turns a phone camera into a virtual webcam";

// "4k"/"2160p", "1080p", "720p" (any case), or WxH with an "x" or "X".
// Errors: "expected WxH, e.g. 1920x1080" and the number-reading messages.
Result<media::FrameSize> parse_resolution(std::string_view text);

// A look word, trimmed, any ASCII case. Error: "unknown look '{}' (choose
// from: none, warm, cool, bw, vivid, studio, fade)".
Result<Look> parse_look(std::string_view text);

// What parsing the command line came to.
struct CommandLine {
    std::optional<Args> args;  // set when the program should run
    std::string text;          // otherwise: what to print
    int exit_code = 0;         // 0: help or version, to standard output; 2: refusal, to standard error
};

// `program` is the program's file name, shown in the usage line.
CommandLine parse_command_line(const std::vector<std::string>& arguments, std::string_view program);

std::string short_help(std::string_view program);
std::string long_help(std::string_view program);

// The file name part of argv[0] ("quorvel" when there is none).
std::string program_file_name(const char* argv0);

}  // namespace quorvel::console
