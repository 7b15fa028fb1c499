// The console's command line: defaults, value checks with their exact
// messages, refusals with their exit status and layout, help and version.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/options.hpp"

namespace quorvel::console {
namespace {

// The second argument is the program name, which comes back in the usage line of refusals and
// help.
CommandLine parse(std::vector<std::string> arguments) { return parse_command_line(arguments, "quorvel"); }

// The frame around each refusal. The reason may itself span several lines, with possible values or
// a tip, and the usage follows after a blank line.
std::string refusal(const std::string& reason) {
    return "error: " + reason + "\n\nUsage: quorvel [OPTIONS]\n\nFor more information, try '--help'.\n";
}

TEST(ConsoleOptions, NoOptionsGiveTheDefaults) {
    const CommandLine parsed = parse({});
    // args is filled only when the program should go on and run. Otherwise text and exit_code say
    // what to print and how to end.
    ASSERT_TRUE(parsed.args);
    const Args& a = *parsed.args;
    EXPECT_EQ(a.output, OutputTarget::V4l2);
    EXPECT_EQ(a.device, "/dev/video10");
    EXPECT_EQ(a.size, (media::FrameSize{1920, 1080}));
    EXPECT_EQ(a.fps, 30u);
    EXPECT_EQ(a.look, Look::None);
    EXPECT_EQ(a.background, BackgroundEffect::Off);
    EXPECT_FALSE(a.list || a.hw_decode || a.pair || a.no_mic || a.remove_camera);
    // These three are optional values, so "not given" can be told apart from "given but empty".
    EXPECT_FALSE(a.host || a.phone || a.background_image);
}

TEST(ConsoleOptions, EveryOptionIsRead) {
    // Mixes values after a blank with one joined by "=". The look is trimmed and read without
    // regard to case, and the rate may carry a plus sign.
    const CommandLine parsed = parse({"--list", "--host", "10.0.0.2:9000", "--phone=pix", "--output", "window",
                                      "--device", "/dev/video3", "--size", "720p", "--fps", "+60", "--hw-decode",
                                      "--look", " B&W ", "--background", "blur", "--background-image",
                                      "builtin:dusk", "--pair", "--no-mic", "--remove-camera"});
    ASSERT_TRUE(parsed.args) << parsed.text;
    const Args& a = *parsed.args;
    EXPECT_TRUE(a.list && a.hw_decode && a.pair && a.no_mic && a.remove_camera);
    EXPECT_EQ(a.host, "10.0.0.2:9000");
    EXPECT_EQ(a.phone, "pix");
    EXPECT_EQ(a.output, OutputTarget::Window);
    EXPECT_EQ(a.device, "/dev/video3");
    EXPECT_EQ(a.size, (media::FrameSize{1280, 720}));
    EXPECT_EQ(a.fps, 60u);
    EXPECT_EQ(a.look, Look::BlackWhite);
    EXPECT_EQ(a.background, BackgroundEffect::Blur);
    EXPECT_EQ(a.background_image, "builtin:dusk");
    EXPECT_EQ(parse({"--output", "null"}).args->output, OutputTarget::Null);
    EXPECT_EQ(parse({"--output=camera"}).args->output, OutputTarget::Camera);
}

// A value joined with "=" belongs to its option whatever it is, and an empty
// one never takes the next argument in its place.
TEST(ConsoleOptions, AJoinedValueIsTakenAsItStands) {
    // The empty host must still count as given, and --remove-camera must be read as an option of
    // its own and not swallowed as the host.
    const CommandLine host = parse({"--host=", "--remove-camera"});
    ASSERT_TRUE(host.args) << host.text;
    EXPECT_EQ(host.args->host, "");
    EXPECT_TRUE(host.args->remove_camera);

    const CommandLine phone = parse({"--phone=", "--no-mic", "--background-image=", "--pair"});
    ASSERT_TRUE(phone.args) << phone.text;
    EXPECT_EQ(phone.args->phone, "");
    EXPECT_EQ(phone.args->background_image, "");
    EXPECT_TRUE(phone.args->no_mic && phone.args->pair);

    // Only the first "=" splits, so the device keeps "a=b". Joined, even text that looks like an
    // option is a value, and the list flag stays off. A separate value may contain "=" as well.
    const CommandLine odd = parse({"--host=--list", "--device=a=b", "--phone", "x=y"});
    ASSERT_TRUE(odd.args) << odd.text;
    EXPECT_EQ(odd.args->host, "--list");
    EXPECT_FALSE(odd.args->list);
    EXPECT_EQ(odd.args->device, "a=b");
    EXPECT_EQ(odd.args->phone, "x=y");
}

TEST(ConsoleOptions, ResolutionPresetsAndForms) {
    struct Case {
        const char* text;
        std::uint32_t width, height;
    };
    // Preset names and the separating x may be in either case, and each number may have a plus
    // sign. Only the form is checked: 0x0 and the largest 32-bit width pass, so code that uses the
    // size cannot rely on a sensible range.
    for (const Case& c : {Case{"4K", 3840, 2160}, Case{"2160p", 3840, 2160}, Case{"1080P", 1920, 1080},
                          Case{"720p", 1280, 720}, Case{"1280X720", 1280, 720}, Case{"+1280x+720", 1280, 720},
                          Case{"0x0", 0, 0}, Case{"4294967295x1", 4294967295u, 1}}) {
        auto size = parse_resolution(c.text);
        ASSERT_TRUE(size) << c.text << ": " << size.error().full();
        EXPECT_EQ(*size, (media::FrameSize{c.width, c.height})) << c.text;
    }
}

TEST(ConsoleOptions, ResolutionRefusalsNameTheFirstFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The text is split at the first x, so "1920x1080x2" leaves "1080x2" as the height, which
    // fails at its second x. Without any x, or with a blank before a preset, the text counts as
    // having the wrong form; unlike a look, it is not trimmed.
    for (const Case& c : {Case{"1920", "expected WxH, e.g. 1920x1080"},
                          Case{" 1080p", "expected WxH, e.g. 1920x1080"},
                          Case{"x1080", "cannot parse integer from empty string"},
                          Case{"1920x", "cannot parse integer from empty string"},
                          Case{"1920x1080x2", "invalid digit found in string"},
                          Case{"-1x5", "invalid digit found in string"},
                          Case{"+x5", "invalid digit found in string"},
                          Case{"4294967296x1", "number too large to fit in target type"},
                          Case{"1920*1080", "expected WxH, e.g. 1920x1080"}}) {
        auto size = parse_resolution(c.text);
        ASSERT_FALSE(size) << c.text;
        // Each number keeps the integer reader's own message, which says more than a general
        // remark about the form.
        EXPECT_EQ(size.error().message(), c.message) << c.text;
    }
}

TEST(ConsoleOptions, LookWords) {
    struct Case {
        const char* text;
        Look look;
    };
    // Several words lead to one look: "B&W", "mono" and "black-white" are the same, and both
    // "Original" and "off" mean none.
    for (const Case& c : {Case{"warm", Look::Warm}, Case{"COOL", Look::Cool}, Case{" B&W ", Look::BlackWhite},
                          Case{"mono", Look::BlackWhite}, Case{"black-white", Look::BlackWhite},
                          Case{"Vivid", Look::Vivid}, Case{"studio", Look::Studio}, Case{"fade", Look::Fade},
                          Case{"Original", Look::None}, Case{"off", Look::None}}) {
        auto look = parse_look(c.text);
        ASSERT_TRUE(look) << c.text;
        EXPECT_EQ(*look, c.look) << c.text;
    }
    // The message repeats the word after trimming and lowering, so " Sepia" comes back as 'sepia'.
    EXPECT_EQ(parse_look(" Sepia").error().message(),
              "unknown look 'sepia' (choose from: none, warm, cool, bw, vivid, studio, fade)");
    // An empty look is an error and does not quietly mean none.
    EXPECT_EQ(parse_look("").error().message(),
              "unknown look '' (choose from: none, warm, cool, bw, vivid, studio, fade)");
}

TEST(ConsoleOptions, RefusalsEndWithStatus2AndTheirTexts) {
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
    };
    // "-1" after --fps is taken as its value and refused as a number, but "--list" after --host is
    // not, so there the value counts as missing. A joined empty value is a third case: it is
    // present, and the option's own reader refuses it. Options with a fixed set of words add that
    // set to the reason, and a near miss such as "blurr" or "--hots" also gets a tip.
    const std::vector<Case> cases = {
        {{"--size", "1920"}, "invalid value '1920' for '--size <SIZE>': expected WxH, e.g. 1920x1080"},
        {{"--fps", "-1"}, "invalid value '-1' for '--fps <FPS>': invalid digit found in string"},
        {{"--fps=4294967296"}, "invalid value '4294967296' for '--fps <FPS>': number too large to fit in target type"},
        {{"--look", "sepia"},
         "invalid value 'sepia' for '--look <LOOK>': unknown look 'sepia' (choose from: none, warm, cool, bw, vivid, "
         "studio, fade)"},
        {{"--output", "mjpeg"}, "invalid value 'mjpeg' for '--output <OUTPUT>'\n  [possible values: v4l2, window, null, camera]"},
        {{"--background", "blurr"},
         "invalid value 'blurr' for '--background <BACKGROUND>'\n  [possible values: off, blur]\n\n  tip: a similar "
         "value exists: 'blur'"},
        {{"--size=", "--list"}, "invalid value '' for '--size <SIZE>': expected WxH, e.g. 1920x1080"},
        {{"--fps=", "--pair"}, "invalid value '' for '--fps <FPS>': cannot parse integer from empty string"},
        {{"--look=", "--list"},
         "invalid value '' for '--look <LOOK>': unknown look '' (choose from: none, warm, cool, bw, vivid, studio, "
         "fade)"},
        {{"--output=", "--list"}, "invalid value '' for '--output <OUTPUT>'\n  [possible values: v4l2, window, null, camera]"},
        {{"--size"}, "a value is required for '--size <SIZE>' but none was supplied"},
        {{"--host", "--list"}, "a value is required for '--host <HOST>' but none was supplied"},
        {{"--output"},
         "a value is required for '--output <OUTPUT>' but none was supplied\n  [possible values: v4l2, window, null, "
         "camera]"},
        {{"--hots", "1.2.3.4"}, "unexpected argument '--hots' found\n\n  tip: a similar argument exists: '--host'"},
        {{"-l"}, "unexpected argument '-l' found"},
        {{"somewhere"}, "unexpected argument 'somewhere' found"},
    };
    // The first argument names the failing case, so a case needs at least one argument.
    for (const Case& c : cases) {
        const CommandLine parsed = parse(c.arguments);
        EXPECT_FALSE(parsed.args) << c.arguments[0];
        // Status 2 marks a command line that was refused, apart from the 0 of help and version.
        EXPECT_EQ(parsed.exit_code, 2) << c.arguments[0];
        EXPECT_EQ(parsed.text, refusal(c.reason)) << c.arguments[0];
    }
    // The command line sets no lower limit on the rate, so a zero goes through to the code that
    // uses it.
    EXPECT_TRUE(parse({"--fps", "0"}).args);
}

TEST(ConsoleOptions, HelpAndVersionRunNothingAndEndWithStatus0) {
    // The version request comes after valid options and still wins: nothing is left to run.
    const CommandLine version = parse({"--output", "null", "-V"});
    EXPECT_FALSE(version.args);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.text, "quorvel-receiver 0.2.0\n");
    EXPECT_EQ(parse({"--version"}).text, version.text);

    const CommandLine brief = parse({"-h"});
    const CommandLine full = parse({"--help"});
    EXPECT_EQ(brief.exit_code, 0);
    EXPECT_EQ(full.exit_code, 0);
    EXPECT_FALSE(brief.args || full.args);
    // -h and --help are two different texts, the short one and the long one, so the checks below
    // look at both.
    EXPECT_NE(brief.text, full.text);
    // Pointers let one loop check both texts without copying them.
    for (const auto* help : {&brief.text, &full.text}) {
        EXPECT_TRUE(help->starts_with(
            "Desktop receiver for Quorvel: turns a phone camera into a virtual webcam\n\nUsage: quorvel [OPTIONS]\n"));
        // Each option must appear with its value name, and the defaults as the parser applies
        // them, so a changed default has to be changed in the help too.
        for (const char* piece : {"--list", "--host <HOST>", "--phone <PHONE>", "--output <OUTPUT>",
                                  "--device <DEVICE>", "--size <SIZE>", "--fps <FPS>", "--hw-decode", "--look <LOOK>",
                                  "--background <BACKGROUND>", "--background-image <PATH>", "--pair", "--no-mic",
                                  "--remove-camera", "-h, --help", "-V, --version", "[default: /dev/video10]",
                                  "[default: 1920x1080]", "[default: 30]", "[default: v4l2]", "[default: off]",
                                  "Frame rate the virtual camera advertises to apps",
                                  "Don't turn on the phone's microphone or create \"Quorvel Microphone\""})
            EXPECT_NE(help->find(piece), std::string::npos) << piece;
    }
    // The short help puts the possible values on one line, while the long one gives each its own
    // line with a description, padded so that the descriptions line up.
    EXPECT_NE(brief.text.find("[possible values: v4l2, window, null, camera]"), std::string::npos);
    EXPECT_NE(full.text.find("Possible values:\n          - v4l2:   Virtual webcam (v4l2loopback)\n"),
              std::string::npos);
    EXPECT_NE(full.text.find("- blur: Background blurred"), std::string::npos);

    // Long texts wrap into the help's text column, within 100 columns.
    for (const auto* help : {&brief.text, &full.text}) {
        std::size_t start = 0;
        while (start < help->size()) {
            // find returns npos when no line break is left. The smaller of that and the size makes
            // the end of the text close the last line, and start then moves past it and ends the
            // loop.
            const std::size_t end = std::min(help->find('\n', start), help->size());
            // The length is counted in bytes, which equals columns as long as the help is plain
            // ASCII.
            EXPECT_LE(end - start, 100u) << help->substr(start, end - start);
            start = end + 1;
        }
    }
    // The continued line starts under the first word of the description. Matching the line break
    // and the blanks exactly pins both the wrapping point and the column.
    EXPECT_NE(brief.text.find("\n      --pair                  Pair a phone with this computer: shows a QR code to scan "
                              "with the\n                              Quorvel app."),
              std::string::npos)
        << brief.text;
    // This sentence must stand unbroken on one line of the long help; a break inside it would make
    // the search fail.
    EXPECT_NE(full.text.find("Remove the \"Quorvel\" virtual camera from this user's camera list and exit"),
              std::string::npos);
    // The long help may not mention Windows anywhere, not even in the description of a single
    // option.
    EXPECT_EQ(full.text.find("Windows"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::console
