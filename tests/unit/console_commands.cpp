// The console commands' own rules: number and switch reading, the listings
// and the status made from a session's records, the lens choice, and the
// command loop's handling of lines. Sending to a real phone is covered by the
// end-to-end suite of the program.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>

#include "console/commands.hpp"
#include "console/terminal_text.hpp"

namespace quorvel::console {
namespace {

// Only the first camera lists formats, and there is no state, hello or audio. Tests add just the
// parts they need, so each missing part can be seen to drop out of the answers.
link::SessionInfo three_cameras() {
    link::SessionInfo info;
    info.capabilities.cameras = {
        {"c0", "Main", "back", "wide", std::nullopt, {{1920, 1080, {30, 60}}, {1280, 720, {30}}}, {}},
        {"c1", "Tele Camera", "back", "telephoto", std::nullopt, {}, {}},
        {"c2", "Selfie", "front", "wide", std::nullopt, {}, {}},
    };
    return info;
}

// The camera is named by its id, not by its display name; the listings have to look the name up in
// the capabilities.
link::State state_on(std::string camera) {
    link::State s;
    s.camera = std::move(camera);
    s.width = 1280;
    s.height = 720;
    s.fps = 30;
    s.codec = "h264";
    s.bitrate = 8'050'000;
    s.zoom = 2.25;
    s.thermal = "nominal";
    return s;
}

// The messages are compared word for word because the user sees them as the answer to a mistyped
// command.
TEST(ConsoleCommands, NumbersAndSwitches) {
    EXPECT_EQ(*parse_u32("+60"), 60u);
    EXPECT_EQ(parse_u32("").error().message(), "cannot parse integer from empty string");
    EXPECT_EQ(parse_u32("+").error().message(), "invalid digit found in string");
    EXPECT_EQ(parse_u32("6 0").error().message(), "invalid digit found in string");
    // 4294967296 is 2^32, one more than 32 bits hold, and has its own message so that it is not
    // taken for a typing error.
    EXPECT_EQ(parse_u32("4294967296").error().message(), "number too large to fit in target type");
    EXPECT_EQ(*parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());

    EXPECT_EQ(*parse_finite_f64("2.5"), 2.5);
    EXPECT_EQ(*parse_finite_f64("+1e3"), 1000.0);
    EXPECT_EQ(*parse_finite_f64("-3"), -3.0);
    // Infinity and NaN are refused even when spelled correctly, and so is 1e999, which is too
    // large for a double. The whole text must be a number, without blanks around it.
    for (const char* refused : {"x", "nan", "NaN", "inf", "-inf", "infinity", "1e999", "++1", "1.5x", " 1"})
        EXPECT_EQ(parse_finite_f64(refused).error().message(), "invalid float literal") << refused;

    for (const char* yes : {"on", "yes", "true", "1"}) EXPECT_TRUE(*parse_on_off(yes)) << yes;
    for (const char* no : {"off", "no", "false", "0"}) EXPECT_FALSE(*parse_on_off(no)) << no;
    // Switch words are matched exactly, capitals included.
    EXPECT_EQ(parse_on_off("On").error().message(), "expected on or off");

    EXPECT_EQ(bitrate_from_mbps(2.5), 2'500'000u);
    // Out-of-range rates are held at the ends, 0 and the largest 64-bit number, since converting
    // such a double to an integer directly is undefined in C++.
    EXPECT_EQ(bitrate_from_mbps(-3), 0u);
    EXPECT_EQ(bitrate_from_mbps(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST(ConsoleCommands, WordsSplitAtUnicodeWhiteSpace) {
    // A no-break space and an ideographic space separate words just as a tab does.
    EXPECT_EQ(split_words("  lens\u00a0 tele\tx \n"), (std::vector<std::string_view>{"lens", "tele", "x"}));
    EXPECT_TRUE(split_words(" \u3000 ").empty());
    EXPECT_EQ(drop_line_break("fps 60\r\n"), "fps 60");
    EXPECT_EQ(lower_unicode("Büro TELE"), "büro tele");
    // "Büro" is 4 characters in 5 bytes, so a width of 6 takes two blanks; counting bytes would
    // add only one.
    EXPECT_EQ(pad_chars("Büro", 6), "Büro  ");
}

TEST(ConsoleCommands, LensListMarksTheCurrentCameraAndPadsByCharacters) {
    link::SessionInfo info = three_cameras();
    // The accented letter takes two bytes, so a column padded by bytes would be one blank short on
    // this line.
    info.capabilities.cameras[2].name = "Sélfie";
    info.state = state_on("c1");
    // Names are padded to the longest, the 11 characters of "Tele Camera", with two blanks after
    // it.
    EXPECT_EQ(lens_lines(info), (std::vector<std::string>{"  1  Main         back (wide)",
                                                           "* 2  Tele Camera  back (telephoto)",
                                                           "  3  Sélfie       front (wide)"}));
    EXPECT_TRUE(lens_lines(link::SessionInfo{}).empty());
}

TEST(ConsoleCommands, LensChoiceByNumberOrText) {
    const link::SessionInfo info = three_cameras();
    EXPECT_EQ(*choose_lens(info, "2"), "c1");
    EXPECT_EQ(*choose_lens(info, "+3"), "c2");
    // Text is compared without regard to case and may be only part of a name.
    EXPECT_EQ(*choose_lens(info, "TELE"), "c1");
    // Two cameras are of the kind "wide" and neither has it in the name: the kind is searched too,
    // and the first match wins.
    EXPECT_EQ(*choose_lens(info, "wide"), "c0");
    // Lens numbers count from 1 as in the list, so 0 must be refused before it is turned into an
    // index.
    EXPECT_EQ(choose_lens(info, "0").error().message(), "no lens #0");
    EXPECT_EQ(choose_lens(info, "4").error().message(), "no lens #4");
    // The message shows the text in lower case, the form it was searched in.
    EXPECT_EQ(choose_lens(info, "Macro").error().message(), "no lens matching `macro`");
}

TEST(ConsoleCommands, ResolutionListFollowsTheCurrentLens) {
    link::SessionInfo info = three_cameras();
    EXPECT_EQ(resolution_lines(info), (std::vector<std::string>{"no state from phone yet"}));
    // An id that no camera has, as when the state and the capabilities do not agree. The listing
    // must say so instead of picking some other lens.
    info.state = state_on("gone");
    EXPECT_EQ(resolution_lines(info), (std::vector<std::string>{"current lens not in capabilities"}));
    info.state = state_on("c0");
    // The star follows the size in the state, 1280x720, whatever its place in the list.
    EXPECT_EQ(resolution_lines(info), (std::vector<std::string>{"  1920x1080  fps: 30, 60", "* 1280x720  fps: 30"}));
}

TEST(ConsoleCommands, StatusLeavesMissingLinesOutAndShowsNetworkTextSafely) {
    link::SessionInfo info = three_cameras();
    // In order: frames received, frames skipped, and sound chunks received, as the lines below
    // show.
    const SessionCounts counts{120, 3, 7};
    EXPECT_EQ(status_lines(info, counts),
              (std::vector<std::string>{"frames:  120 received, 3 skipped waiting for keyframe"}));

    // The name carries an escape sequence that would set the terminal's title. It has to come out
    // as readable \x1b text and not reach the terminal as a control character.
    info.hello = link::Hello{2, "Pixel\x1b]0;owned\x07", "Quorvel", "1.2", "android", std::nullopt};
    info.state = state_on("c1");
    info.state->battery = 0.87;
    info.state->charging = true;
    info.state->thermal = "hot\x1b[2J";
    info.capabilities.audio = link::AudioCapabilities{};
    info.round_trip_ms = 12.34;
    const auto lines = status_lines(info, counts);
    // 2.25 is exact in binary, so one decimal is a tie that goes to the even digit, 2.2. 8.05 is
    // stored slightly above its value and shows as 8.1.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "phone:   Pixel\\x1b]0;owned\\x07 (Quorvel 1.2)",
                         "camera:  Tele Camera  1280x720 @ 30 fps  h264  8.1 Mbps  zoom 2.2x",
                         "device:  thermal hot\\x1b[2J  battery 87% (charging)",
                         "mic:     off  7 chunks received",
                         "network: 12.3 ms round trip",
                         "frames:  120 received, 3 skipped waiting for keyframe",
                     }));
    for (const auto& line : lines) EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;

    // Without a battery level the line stays and shows a question mark, unlike the lines that drop
    // out as a whole.
    info.state->battery.reset();
    info.state->charging = false;
    info.state->mic_permission = "denied";
    info.state->camera = "unknown-id";
    const auto later = status_lines(info, counts);
    // A camera missing from the capabilities is shown by its id.
    EXPECT_EQ(later[1], "camera:  unknown-id  1280x720 @ 30 fps  h264  8.1 Mbps  zoom 2.2x");
    EXPECT_EQ(later[2], "device:  thermal hot\\x1b[2J  battery ?");
    EXPECT_EQ(later[3], "mic:     off (permission denied on the phone)  7 chunks received");
    // The permission is still "denied" here, yet the note is gone: it belongs to the line for a
    // microphone that is off.
    info.state->audio = true;
    EXPECT_EQ(status_lines(info, counts)[3], "mic:     on  7 chunks received");
}

std::vector<std::string> help_lines() {
    std::vector<std::string> lines;
    std::istringstream in{std::string(command_help)};
    // getline drops the line breaks, which matches answers kept as one string for each line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ConsoleCommands, LinesWithoutAPhone) {
    link::SessionSlot slot;
    EXPECT_EQ(help_lines().size(), 12u);
    EXPECT_EQ(run_command("help", slot).lines, help_lines());
    EXPECT_EQ(run_command(" ?\r\n", slot).lines, help_lines());
    // Even "bogus" gets this answer, so the phone is looked for before the command word is judged.
    // Help, blank lines and quitting come earlier still and work without one.
    for (const char* line : {"status", "STATUS", "Lens", "fps 60", "bogus"})
        EXPECT_EQ(run_command(line, slot).lines, (std::vector<std::string>{"no phone connected"})) << line;
    EXPECT_TRUE(run_command("   ", slot).lines.empty());
    for (const char* line : {"quit", "exit", "q"}) EXPECT_TRUE(run_command(line, slot).quit) << line;
    // The command words are case-sensitive: a capital Q does not quit.
    EXPECT_FALSE(run_command("Q", slot).quit);
}

TEST(ConsoleCommands, LinesThatAnswerFromTheSessionOrRefuseBeforeSending) {
    link::SessionSlot slot;
    // No connection: nothing here may try to send.
    auto session = std::make_shared<link::Session>(std::chrono::steady_clock::now(), nullptr, link::SocketAddress{});
    *session->info.lock() = three_cameras();
    *slot.lock() = session;
    const std::string unknown = "unknown command or missing argument; type `help`";
    struct Case {
        const char* line;
        std::vector<std::string> lines;
    };
    // A known command without its argument, a word in capitals and a codec name that is not
    // accepted share one answer. An argument that is present but unreadable gets the message of
    // the reader that refused it. All of this must be settled before sending, since the session
    // has no connection to send on.
    const std::vector<Case> cases = {
        {"res", {"no state from phone yet"}},
        {"res 1920*1080", {"expected WxH, e.g. 1920x1080"}},
        {"lens 0", {"no lens #0"}},
        {"lens macro", {"no lens matching `macro`"}},
        {"STATUS", {unknown}},
        {"Lens", {unknown}},
        {"fps", {unknown}},
        {"torch", {unknown}},
        {"codec h265", {unknown}},
        {"codec HEVC", {unknown}},
        {"fps sixty", {"invalid digit found in string"}},
        {"bitrate x", {"invalid float literal"}},
        {"zoom nan", {"invalid float literal"}},
        {"zoom inf", {"invalid float literal"}},
        {"torch On", {"expected on or off"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_command(c.line, slot).lines, c.lines) << c.line;
    // Checked by its last line, as the line of counts closes the status and is there for a session
    // that has received nothing.
    EXPECT_EQ(run_command("status", slot).lines.back(), "frames:  0 received, 0 skipped waiting for keyframe");
    EXPECT_EQ(run_command("lens", slot).lines.size(), 3u);
}

TEST(ConsoleCommands, LoopSkipsMalformedLinesAndStopsAtQuit) {
    link::SessionSlot slot;
    // The second line is not valid UTF-8. It gets no answer and does not end the loop, as the help
    // after it shows; the status after q must not be answered.
    std::istringstream in("status\n\xff\xfe bad bytes\nhelp\nq\nstatus\n");
    std::ostringstream out;
    int quits = 0;
    run_console(in, out, slot, [&] { ++quits; });
    EXPECT_EQ(quits, 1);
    std::string expected = "no phone connected\n" + std::string(command_help);
    EXPECT_EQ(out.str(), expected);

    std::istringstream ended("status\n");
    std::ostringstream answers;
    run_console(ended, answers, slot, [&] { ++quits; });
    EXPECT_EQ(answers.str(), "no phone connected\n");
    // Still 1 from the first run: the end of the input stops the loop but does not call the quit
    // function, so a closed standard input does not end the program by itself.
    EXPECT_EQ(quits, 1);
}

// Standard input with no line break in it, like /dev/zero: `budget` bytes
// of 'x', then the end. It counts what the reader took.
class EndlessLine : public std::streambuf {
public:
    // The block is filled once and handed out again and again, so a huge budget costs only 4096
    // bytes of memory.
    explicit EndlessLine(std::size_t budget) : budget_(budget) { std::fill(std::begin(chunk_), std::end(chunk_), 'x'); }
    // What was handed out minus what still lies unread in the block. After 100 characters of the
    // first block that is 4096 - 3996 = 100.
    std::size_t taken() const { return served_ - static_cast<std::size_t>(egptr() - gptr()); }

protected:
    // Called when the block is used up. It returns the first new character without consuming it,
    // as streambuf requires, and the last block may be shorter than the rest.
    int_type underflow() override {
        if (served_ >= budget_) return traits_type::eof();
        const std::size_t n = std::min(sizeof chunk_, budget_ - served_);
        served_ += n;
        setg(chunk_, chunk_, chunk_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::size_t budget_;
    std::size_t served_ = 0;
    char chunk_[4096];
};

TEST(ConsoleCommands, LinesAreBoundedAndOneNobodyTypedEndsTheReading) {
    // A line of exactly the bound is still accepted; only one more character makes it too long.
    const std::string longest(max_typed_line, 'x');
    struct Case {
        std::string input;
        TypedLine read;
        std::string line;
    };
    // Only the line feed ends a line, so the carriage return stays in the text. An empty line is
    // Read while an empty input is Ended, which lets the loop go on after a bare Enter.
    for (const Case& c : {Case{"status\r\nhelp", TypedLine::Read, "status\r"}, Case{"\nhelp", TypedLine::Read, ""},
                          Case{"", TypedLine::Ended, ""}, Case{longest + "\nq", TypedLine::Read, longest}}) {
        std::istringstream in(c.input);
        // Old content shows that the line is emptied in each case, also when nothing could be
        // read.
        std::string line = "old";
        EXPECT_EQ(read_typed_line(in, line), c.read) << c.input.size();
        EXPECT_EQ(line, c.line);
    }

    // 64 MiB without a line break is never read whole: the loop stops
    // just past the bound, quitting nothing and answering nothing.
    link::SessionSlot slot;
    EndlessLine endless(std::size_t{64} << 20);
    std::istream in(&endless);
    std::ostringstream out;
    int quits = 0;
    run_console(in, out, slot, [&] { ++quits; });
    // The one extra byte is what tells a line that is too long from one that just fits.
    EXPECT_LE(endless.taken(), max_typed_line + 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace quorvel::console
