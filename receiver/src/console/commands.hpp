#pragma once
// The console commands typed while the program runs: each line is split into
// a command word and an argument, looked up, and either answered from the
// current session's records or sent to the phone as one Control (or a key
// frame request).
//
// Every command looks the session up anew in the slot, so commands typed
// between sessions answer "no phone connected" and commands after a
// reconnection act on the new session. At most one lock is held at a time,
// and never while anything is sent. Everything taken from the phone is passed
// through `shown` before it is printed. The pure parts (line handling, the
// listings, the lens choice) take plain records so tests reach them directly.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "link/session.hpp"

namespace quorvel::console {

// The help block, twelve lines, each ending in a line break.
extern const std::string_view command_help;

inline constexpr std::string_view no_phone_text = "no phone connected";
inline constexpr std::string_view unknown_command_text = "unknown command or missing argument; type `help`";

// "on", "yes", "true", "1" / "off", "no", "false", "0", exactly; else "expected on or off".
Result<bool> parse_on_off(std::string_view text);

// Megabits per second as bits per second: the fraction dropped, negative
// values giving 0, values beyond the range the largest u64.
std::uint64_t bitrate_from_mbps(double mbps);

// Counters of a session that the status shows beside its records.
struct SessionCounts {
    std::uint64_t frames_received = 0;
    std::uint64_t frames_skipped = 0;
    std::uint64_t audio_chunks = 0;
};

std::vector<std::string> status_lines(const link::SessionInfo& info, const SessionCounts& counts);
std::vector<std::string> lens_lines(const link::SessionInfo& info);
// "no state from phone yet" or "current lens not in capabilities" when the list cannot be made.
std::vector<std::string> resolution_lines(const link::SessionInfo& info);
// The id of the camera `argument` names: a position from 1, or text found in
// its lower-cased name or lens. Errors: "no lens #{}", "no lens matching `{}`".
Result<std::string> choose_lens(const link::SessionInfo& info, std::string_view argument);

// What one typed line comes to.
struct LineOutcome {
    std::vector<std::string> lines;  // to print, one line each
    bool quit = false;               // "quit", "exit" or "q"
};
LineOutcome run_command(std::string_view line, link::SessionSlot& slot);

// Reads `in` line by line until it ends or fails, printing answers to `out`
// (flushed per line). A line that is not valid UTF-8 is skipped; a line
// longer than `max_typed_line` ends the reading with a warning, as input no
// person typed. On a quit command it calls `quit`, which ends the program.
void run_console(std::istream& in, std::ostream& out, link::SessionSlot& slot, const std::function<void()>& quit);

}  // namespace quorvel::console
