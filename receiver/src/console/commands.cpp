/*
 * Turns typed lines into printed answers or messages to the phone. run_console reads the lines and
 * hands the valid ones to run_command, which splits off a command word and an argument, handles
 * help and quit itself, and needs a session for the rest. order_for then builds an Order: lines to
 * print, a Control holding just the fields that command changes, or a keyframe request.
 * run_command sends the latter two and returns text only if sending fails. The listing functions
 * work on plain records, so the locking stays in order_for and current_session.
 */
#include "console/commands.hpp"

#include <cmath>
#include <istream>
#include <memory>
#include <ostream>

#include <fmt/format.h>

#include "console/options.hpp"
#include "console/terminal_text.hpp"
#include "link/media_sink.hpp"
#include "link/messages.hpp"
#include "storage/logging.hpp"
#include "storage/text.hpp"

namespace quorvel::console {
namespace {

// The pointer refers into `info`, so it must not outlive that record. It is null when the id is
// not among the phone's listed cameras, which callers have to handle.
const link::Camera* camera_by_id(const link::SessionInfo& info, std::string_view id) {
    for (const auto& camera : info.capabilities.cameras)
        if (camera.id == id) return &camera;
    return nullptr;
}

std::string joined_rates(const std::vector<std::uint32_t>& rates) {
    std::string out;
    for (auto rate : rates) out += (out.empty() ? "" : ", ") + std::to_string(rate);
    return out;
}

// Audio being on wins over the permission field; a denied permission is mentioned only while audio
// is off.
std::string mic_word(const link::SessionInfo& info) {
    if (!info.state) return "off";
    if (info.state->audio) return "on";
    if (info.state->mic_permission == "denied") return "off (permission denied on the phone)";
    return "off";
}

// The slot's guard is a temporary that ends with this statement. The copied shared_ptr keeps the
// session alive afterwards, even if the slot is given another one.
std::shared_ptr<link::Session> current_session(link::SessionSlot& slot) { return *slot.lock(); }

// A Control built from one command and its argument, or the message to print.
struct Order {
    std::optional<link::Control> control;
    // Set by `key` alone, which goes out as a request of its own and not as a Control.
    bool keyframe = false;
    std::vector<std::string> lines;
};

Order lines_only(std::vector<std::string> lines) { return Order{std::nullopt, false, std::move(lines)}; }
Order message(std::string text) { return lines_only({std::move(text)}); }

// Joins a parser to the field it fills: a failed parse becomes its error text and nothing is sent,
// while a good value is written by `set` into a fresh Control whose other fields keep their
// defaults.
template <typename T, typename Set>
Order with_value(Result<T> value, Set set) {
    if (!value) return message(value.error().message());
    link::Control control;
    set(control, *value);
    return Order{control, false, {}};
}

// Commands that work without an argument are tested first. The check for a missing argument stands
// between them and the rest, so every branch below it may dereference `argument`.
Order order_for(std::string_view command, std::optional<std::string_view> argument, link::Session& session) {
    using link::Control;
    if (command == "status") {
        // The counters are loaded one by one and before the info lock is taken, so the figures in
        // one status need not belong to the same instant.
        const SessionCounts counts{session.frames_received.load(), session.frames_skipped.load(),
                                   session.audio_chunks.load()};
        return lines_only(status_lines(*session.info.lock(), counts));
    }
    if (command == "lens") {
        if (!argument) return lines_only(lens_lines(*session.info.lock()));
        // The guard ends with the lambda's return, so the lock is already released when the
        // Control is built from the copied id.
        auto id = [&] { return choose_lens(*session.info.lock(), *argument); }();
        return with_value(std::move(id), [](Control& c, const std::string& v) { c.camera = v; });
    }
    if (command == "res") {
        if (!argument) return lines_only(resolution_lines(*session.info.lock()));
        // The lens's listed formats are not consulted: any size that parses is sent, and the phone
        // has the last word.
        return with_value(parse_resolution(*argument), [](Control& c, media::FrameSize v) {
            c.width = v.width;
            c.height = v.height;
        });
    }
    if (command == "key") return Order{std::nullopt, true, {}};
    // An unknown word typed alone ends here too, which is why the text covers both cases.
    if (!argument) return message(std::string(unknown_command_text));
    if (command == "fps") return with_value(parse_u32(*argument), [](Control& c, std::uint32_t v) { c.fps = v; });
    if (command == "codec") {
        if (*argument != "h264" && *argument != "hevc") return message(std::string(unknown_command_text));
        Control control;
        control.codec = std::string(*argument);
        return Order{control, false, {}};
    }
    if (command == "bitrate")
        return with_value(parse_finite_f64(*argument),
                          [](Control& c, double v) { c.bitrate = bitrate_from_mbps(v); });
    if (command == "zoom") return with_value(parse_finite_f64(*argument), [](Control& c, double v) { c.zoom = v; });
    if (command == "torch") return with_value(parse_on_off(*argument), [](Control& c, bool v) { c.torch = v; });
    if (command == "mirror") return with_value(parse_on_off(*argument), [](Control& c, bool v) { c.mirror = v; });
    if (command == "stab")
        return with_value(parse_on_off(*argument), [](Control& c, bool v) { c.stabilization = v; });
    if (command == "mic") return with_value(parse_on_off(*argument), [](Control& c, bool v) { c.audio = v; });
    return message(std::string(unknown_command_text));
}

}  // namespace

const std::string_view command_help =
    "commands:\n"
    "  status                 connection, stream and phone info\n"
    "  lens [n|name]          list lenses, or switch (e.g. `lens 2`, `lens tele`)\n"
    "  res [WxH|4k|1080p|720p] list resolutions for this lens, or switch\n"
    "  fps <n>                frame rate (e.g. `fps 60`)\n"
    "  codec <h264|hevc>      video codec\n"
    "  bitrate <mbps>         encoder bitrate (e.g. `bitrate 20`)\n"
    "  zoom <x>               zoom factor (e.g. `zoom 2`)\n"
    "  torch|mirror|stab <on|off>\n"
    "  mic <on|off>           the phone's microphone\n"
    "  key                    request a keyframe\n"
    "  quit\n";

Result<bool> parse_on_off(std::string_view text) {
    if (text == "on" || text == "yes" || text == "true" || text == "1") return true;
    if (text == "off" || text == "no" || text == "false" || text == "0") return false;
    return fail("expected on or off");
}

std::uint64_t bitrate_from_mbps(double mbps) {
    const double bits = mbps * 1'000'000.0;
    // Written as a negated comparison because every comparison with NaN is false; `bits <= 0`
    // would let NaN through to the cast.
    if (!(bits > 0)) return 0;  // negative values and NaN
    // 2^64 exactly: every double at or above it saturates.
    if (bits >= 18446744073709551616.0) return UINT64_MAX;
    // The cast is defined only for values that fit, which the two checks above ensure. For
    // example, 2.5 Mbps gives 2500000.
    return static_cast<std::uint64_t>(bits);
}

// Each line appears only once its record has arrived; the frames line is always there, so the
// answer is never empty.
std::vector<std::string> status_lines(const link::SessionInfo& info, const SessionCounts& counts) {
    std::vector<std::string> lines;
    if (info.hello)
        lines.push_back(fmt::format("phone:   {} ({} {})", shown(info.hello->name), shown(info.hello->app),
                                    shown(info.hello->app_version)));
    if (info.state) {
        const link::State& s = *info.state;
        const link::Camera* camera = camera_by_id(info, s.camera);
        // When the active camera is missing from the capabilities, its raw id is shown in place of
        // the name.
        lines.push_back(fmt::format("camera:  {}  {}x{} @ {} fps  {}  {:.1f} Mbps  zoom {:.1f}x",
                                    shown(camera ? camera->name : s.camera), s.width, s.height, s.fps, shown(s.codec),
                                    static_cast<double>(s.bitrate) / 1'000'000.0, s.zoom));
        // The battery level is a fraction: 0.83 prints as 83%, and an absent level as a question
        // mark.
        const std::string battery = s.battery ? fmt::format("{:.0f}%", 100.0 * *s.battery) : "?";
        lines.push_back(fmt::format("device:  thermal {}  battery {}{}", shown(s.thermal), battery,
                                    s.charging ? " (charging)" : ""));
    }
    if (info.capabilities.audio)
        lines.push_back(fmt::format("mic:     {}  {} chunks received", mic_word(info), counts.audio_chunks));
    if (info.round_trip_ms) lines.push_back(fmt::format("network: {:.1f} ms round trip", *info.round_trip_ms));
    lines.push_back(fmt::format("frames:  {} received, {} skipped waiting for keyframe", counts.frames_received,
                                counts.frames_skipped));
    return lines;
}

// Numbers follow the capabilities order from 1, the same numbering choose_lens accepts; changing
// one without the other would make `lens 2` pick a different row than the one listed.
std::vector<std::string> lens_lines(const link::SessionInfo& info) {
    std::vector<std::string> lines;
    std::size_t number = 0;
    for (const auto& camera : info.capabilities.cameras) {
        ++number;
        const bool current = info.state && info.state->camera == camera.id;
        lines.push_back(fmt::format("{} {}  {} {} ({})", current ? "*" : " ", number, pad_chars(shown(camera.name), 12),
                                    shown(camera.position), shown(camera.lens)));
    }
    return lines;
}

std::vector<std::string> resolution_lines(const link::SessionInfo& info) {
    if (!info.state) return {"no state from phone yet"};
    const link::Camera* camera = camera_by_id(info, info.state->camera);
    if (camera == nullptr) return {"current lens not in capabilities"};
    std::vector<std::string> lines;
    for (const auto& format : camera->formats) {
        // Only the size is compared, so if two formats share the current width and height, both
        // get the star.
        const bool current = format.width == info.state->width && format.height == info.state->height;
        lines.push_back(fmt::format("{} {}x{}  fps: {}", current ? "*" : " ", format.width, format.height,
                                    joined_rates(format.fps)));
    }
    return lines;
}

// A number takes precedence: an argument that parses as one is never tried as a name, even when it
// is out of range. For text, the first camera in list order whose name or lens contains it wins.
Result<std::string> choose_lens(const link::SessionInfo& info, std::string_view argument) {
    const auto& cameras = info.capabilities.cameras;
    if (auto number = parse_u64(argument)) {
        // Zero has to be rejected before the subtraction below, which would wrap around to a huge
        // index. With three cameras, 1 to 3 pass and 3 selects index 2.
        if (*number == 0 || *number > cameras.size()) return fail("no lens #{}", *number);
        return cameras[*number - 1].id;
    }
    const std::string wanted = lower_unicode(argument);
    for (const auto& camera : cameras)
        if (lower_unicode(camera.name).find(wanted) != std::string::npos ||
            lower_unicode(camera.lens).find(wanted) != std::string::npos)
            return camera.id;
    return fail("no lens matching `{}`", shown(wanted));
}

// A blank line gives an empty outcome, so nothing is printed and reading goes on.
LineOutcome run_command(std::string_view line, link::SessionSlot& slot) {
    const auto words = split_words(drop_line_break(line));
    if (words.empty()) return {};
    const std::string_view command = words[0];
    // Words after the second are ignored: `lens 2 tele` acts as `lens 2`.
    const std::optional<std::string_view> argument =
        words.size() > 1 ? std::optional<std::string_view>(words[1]) : std::nullopt;

    // Help and quit are answered before the session lookup, so they work with no phone connected.
    if (command == "help" || command == "?") {
        LineOutcome outcome;
        std::string_view rest = command_help;
        // Relies on command_help ending in a line break. Without it the last find would return
        // npos, `end + 1` would wrap to 0, and the loop would never finish.
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            outcome.lines.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        return outcome;
    }
    if (command == "quit" || command == "exit" || command == "q") return {{}, true};

    // Held until the command is done, so the connection used for sending below cannot go away with
    // a session that ends meanwhile.
    const std::shared_ptr<link::Session> session = current_session(slot);
    if (!session) return {{std::string(no_phone_text)}, false};

    Order order = order_for(command, argument, *session);
    // A successful send prints nothing. A failed one prints the full error and leaves the console
    // running.
    if (order.keyframe) {
        if (auto sent = link::request_keyframe(*session->connection); !sent) return {{sent.error().full()}, false};
    } else if (order.control) {
        if (auto sent = link::send_control(*session->connection, *order.control); !sent)
            return {{sent.error().full()}, false};
    }
    return {std::move(order.lines), false};
}

void run_console(std::istream& in, std::ostream& out, link::SessionSlot& slot, const std::function<void()>& quit) {
    std::string line;
    for (;;) {
        const TypedLine read = read_typed_line(in, line);
        // Neither this return nor the one for an overlong line calls `quit`: only the reading of
        // commands stops.
        if (read == TypedLine::Ended) return;
        if (read == TypedLine::TooLong) {
            log_target("quorvel")->warn("standard input sent a line longer than {} bytes; commands are no longer read",
                                        max_typed_line);
            return;
        }
        // A stray byte from the terminal must not end the command loop.
        if (!is_valid_utf8(line)) continue;
        LineOutcome outcome = run_command(line, slot);
        // Printed before `quit` is called, since that call ends the program.
        for (const auto& text : outcome.lines) out << text << '\n' << std::flush;
        if (outcome.quit) {
            quit();
            return;
        }
    }
}

}  // namespace quorvel::console
