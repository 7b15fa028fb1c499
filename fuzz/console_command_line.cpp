// The console program's command line as anyone may type it: parsing gives
// either the run's Args, or help and version (status 0), or a refusal in the
// parser's layout (status 2), never an escaped exception. Args that parse can
// be written back as options, each value joined with "=", and read again as
// the same Args.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "console/options.hpp"
#include "storage/effects.hpp"

namespace {

using quorvel::console::Args;
using quorvel::console::BackgroundEffect;
using quorvel::console::OutputTarget;

// Input layout: the arguments, separated by NUL bytes.
std::vector<std::string> arguments_of(std::string_view input) {
    std::vector<std::string> arguments;
    // Text such as "a\0\0b" gives "a", "" and "b", so empty arguments in the middle are kept. A
    // single trailing NUL adds nothing: "a\0" gives only "a", and empty input gives no arguments.
    while (!input.empty()) {
        const std::size_t end = input.find('\0');
        arguments.emplace_back(input.substr(0, end));
        // Without a further NUL the substr above took all the rest. Stopping here matters because
        // npos + 1 wraps to 0, so remove_prefix would drop nothing and the loop would never end.
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return arguments;
}

std::string_view output_word(OutputTarget target) {
    switch (target) {
        case OutputTarget::V4l2: return "v4l2";
        case OutputTarget::Window: return "window";
        case OutputTarget::Null: return "null";
        case OutputTarget::Camera: return "camera";
    }
    // Reached only by a value outside the four enumerators, which no spelling on the command line
    // could stand for.
    std::abort();
}

std::vector<std::string> written_back(const Args& a) {
    std::vector<std::string> out;
    if (a.list) out.push_back("--list");
    // An absent optional is left out, while a present but empty one becomes "--host=". The second
    // parse has to keep the two apart, since same() compares the optionals themselves.
    if (a.host) out.push_back("--host=" + *a.host);
    if (a.phone) out.push_back("--phone=" + *a.phone);
    out.push_back(fmt::format("--output={}", output_word(a.output)));
    out.push_back("--device=" + a.device);
    out.push_back(fmt::format("--size={}x{}", a.size.width, a.size.height));
    out.push_back(fmt::format("--fps={}", a.fps));
    if (a.hw_decode) out.push_back("--hw-decode");
    out.push_back(fmt::format("--look={}", quorvel::look_name(a.look)));
    // Any value other than Blur is written as off, so a further effect needs its own word here or
    // the round trip loses it.
    out.push_back(a.background == BackgroundEffect::Blur ? "--background=blur" : "--background=off");
    if (a.background_image) out.push_back("--background-image=" + *a.background_image);
    if (a.pair) out.push_back("--pair");
    if (a.no_mic) out.push_back("--no-mic");
    if (a.remove_camera) out.push_back("--remove-camera");
    return out;
}

// Compares field by field. A field added to Args must be added both here and in written_back:
// missing here, its loss goes unnoticed; missing only there, a non-default value aborts the run.
bool same(const Args& a, const Args& b) {
    return a.list == b.list && a.host == b.host && a.phone == b.phone && a.output == b.output &&
           a.device == b.device && a.size == b.size && a.fps == b.fps && a.hw_decode == b.hw_decode &&
           a.look == b.look && a.background == b.background && a.background_image == b.background_image &&
           a.pair == b.pair && a.no_mic == b.no_mic && a.remove_camera == b.remove_camera;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::console;
    // The program name is passed to the parser separately, so the first piece of input is already
    // an argument and not argv[0].
    const std::vector<std::string> arguments = arguments_of(std::string_view(reinterpret_cast<const char*>(data), size));
    const CommandLine parsed = parse_command_line(arguments, "quorvel");

    if (parsed.args) {
        // A successful parse has nothing to print, so text or a nonzero status beside Args
        // contradicts itself.
        if (!parsed.text.empty() || parsed.exit_code != 0) std::abort();
        const CommandLine again = parse_command_line(written_back(*parsed.args), "quorvel");
        if (!again.args || !same(*again.args, *parsed.args)) std::abort();
        return 0;
    }
    if (parsed.exit_code == 0) {
        // The text must match one of the three exactly. The version line is spelled out here, so
        // it has to change together with the parser's.
        if (parsed.text != short_help("quorvel") && parsed.text != long_help("quorvel") &&
            parsed.text != "quorvel-receiver 0.2.0\n")
            std::abort();
        return 0;
    }
    if (parsed.exit_code != 2 || !parsed.text.starts_with("error: ") ||
        !parsed.text.ends_with("\n\nUsage: quorvel [OPTIONS]\n\nFor more information, try '--help'.\n"))
        std::abort();
    return 0;
}
