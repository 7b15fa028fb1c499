/*
 * Turns the command line into the phone's options, or into a text and exit code when the program
 * should end instead. Plain values are bound straight to their option fields, while names and
 * encoded values land in local strings first and are checked and converted after the parse. Those
 * later checks run in order, and the first that fails decides the message. GStreamer must be
 * initialised beforehand, because the pattern check creates an element.
 */
#include "phone_options.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include <arpa/inet.h>
#include <CLI/CLI.hpp>

#include "core/base64.hpp"

namespace quorvel::phone {
namespace {

// Used in both directions, by the option parser and by `fault_name`, so each fault should keep a
// single name. The help text of --fault lists the names separately and has to be changed along
// with this table.
const std::map<std::string, Fault> kFaults = {
    {"none", Fault::None},
    {"stall", Fault::Stall},
    {"drop", Fault::Drop},
    {"unknown-type", Fault::UnknownType},
    {"oversize", Fault::Oversize},
    {"bad-json", Fault::BadJson},
    {"protocol3", Fault::Protocol3},
    {"video-before-format", Fault::VideoBeforeFormat},
    {"jump-timestamps", Fault::JumpTimestamps},
};

const std::map<std::string, CodeAnswer> kAnswers = {
    {"accept", CodeAnswer::Accept},
    {"refuse", CodeAnswer::Refuse},
    {"never", CodeAnswer::Never},
    {"ask", CodeAnswer::Ask},
};

bool is_loopback(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

}  // namespace

// Searches the table by value. The returned pointer belongs to a constant table that lasts as long
// as the program, so callers may keep it.
const char* fault_name(Fault fault) {
    for (const auto& [name, value] : kFaults)
        if (value == fault) return name.c_str();
    return "none";
}

ParsedOptions parse_phone_options(int argc, const char* const* argv) {
    ParsedOptions parsed;
    // The parser keeps references to these fields and to the local strings below, so each of them
    // has to stay in scope until `app.parse` has run.
    PhoneOptions& o = parsed.options;
    CLI::App app{"Plays a phone of the Quorvel phone link for tests; one event line per event on stdout."};

    // `capture_default_str` copies the value the variable holds at this moment into the help, so a
    // default must be assigned before its option is added.
    app.add_option("--host", o.host, "loopback address to listen on")->capture_default_str();
    app.add_option("--port", o.port, "TCP port to listen on; 0 picks one")->capture_default_str();
    app.add_option("--name", o.name, "the phone's name")->capture_default_str();
    app.add_option("--id", o.id, "the phone's lasting id")->capture_default_str();
    app.add_option("--app", o.app, "the app name of its Hello")->capture_default_str();
    app.add_option("--app-version", o.app_version, "the app version of its Hello")->capture_default_str();
    app.add_option("--platform", o.platform, "the platform of its Hello")->capture_default_str();

    std::string key = "p256";
    app.add_option("--key", key, "the certificate's key: p256, or rsa and its size in bits (rsa2048)")
        ->capture_default_str();

    std::string identity_file;
    app.add_option("--identity", identity_file,
                   "file that keeps the phone's key and certificate (made when missing); default: new at each start");

    std::string codec = "h264";
    app.add_option("--codec", codec, "video codec: h264 or hevc")->capture_default_str();
    // Range checks run during the parse, so a value outside them ends in the catch block with the
    // library's exit code and not through `refuse`.
    app.add_option("--width", o.video.width, "picture width")->capture_default_str()->check(CLI::Range(16, 4096));
    app.add_option("--height", o.video.height, "picture height")->capture_default_str()->check(CLI::Range(16, 4096));
    app.add_option("--fps", o.video.fps, "frames a second")->capture_default_str()->check(CLI::Range(1, 120));
    app.add_option("--pattern", o.video.pattern, "videotestsrc pattern")->capture_default_str();
    app.add_option("--key-interval", o.video.key_interval, "frames between periodic key frames")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000));
    std::string video_file;
    app.add_option("--video-file", video_file,
                   "an H.264 or H.265 byte-stream file of that size to play in a loop instead of the pattern");
    bool no_audio = false;
    app.add_flag("--no-audio", no_audio, "offer no microphone");

    std::string secret;
    app.add_option("--pair-secret", secret, "the QR offer's 16-byte secret, base64url");
    std::string answer = "accept";
    app.add_option("--code-answer", answer,
                   "answer to a code pairing: accept, refuse, never, or ask (a line accept/refuse on stdin)")
        ->capture_default_str();
    app.add_flag("--unpaired", o.unpaired, "answer as a phone that does not know this computer");

    app.add_flag("--announce", o.announce, "announce by mDNS (only inside a private network namespace)");
    std::string tag;
    app.add_option("--pair-tag", tag, "the TXT value pair of the announcement");
    std::string announced_fp;
    app.add_option("--announce-fp", announced_fp, "the TXT value fp of the announcement, if not its own");

    std::string fault = "none";
    app.add_option("--fault", fault,
                   "stall, drop, unknown-type, oversize, bad-json, protocol3, video-before-format, jump-timestamps")
        ->capture_default_str();
    app.add_option("--fault-after", o.fault_after, "video frames sent before the fault")->capture_default_str();
    app.add_flag("--fault-on-request", o.fault_on_request,
                 "commit the fault once a line fault arrives on stdin, instead of after --fault-after frames");
    app.add_option("--fault-sessions", o.fault_sessions,
                   "only the first this many sessions commit the fault; 0: every session")
        ->capture_default_str();
    app.add_option("--ping-interval-ms", o.ping_interval_ms, "send the phone's own pings this often; 0: never")
        ->capture_default_str();

    // The library also throws for --help, with exit code 0. That case returns the full help, which
    // main prints to standard output; a real error returns only its message, for standard error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        parsed.exit_code = e.get_exit_code();
        parsed.exit_text = e.get_exit_code() == 0 ? app.help() : std::string(e.what());
        return parsed;
    }
    // Returns a copy of `parsed` whose options may be half filled in, so a caller must look at
    // `exit_text` before using them.
    auto refuse = [&](std::string text) {
        parsed.exit_code = 2;
        parsed.exit_text = std::move(text);
        return parsed;
    };

    if (!is_loopback(o.host)) return refuse("--host must be a loopback address: " + o.host);
    if (key != "p256") {
        // "rsa2048" leaves "2048". A key without the prefix is cut at its full length, which
        // leaves nothing and is refused below.
        const std::string_view bits = std::string_view(key).substr(key.starts_with("rsa") ? 3 : key.size());
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), o.rsa_bits);
        // `from_chars` stops at the first character that is not a digit, so "rsa2048x" is caught
        // by comparing `end`, and a number too large for the field by `ec`. Sizes from 512 to
        // 16384 pass, both ends included.
        if (bits.empty() || ec != std::errc{} || end != bits.data() + bits.size() || o.rsa_bits < 512 ||
            o.rsa_bits > 16384)
            return refuse("unknown key: " + key);
    }
    auto chosen_codec = codec_from_wire_name(codec);
    if (!chosen_codec) return refuse("unknown codec: " + codec);
    o.video.codec = *chosen_codec;
    // Checked even when a video file is given and the pattern goes unused.
    if (!is_video_pattern(o.video.pattern)) return refuse("unknown video pattern: " + o.video.pattern);
    if (!video_file.empty()) {
        std::error_code error;
        // Only the file's existence is settled here; its picture size and first key frame are
        // checked by `read_video_file`.
        if (!std::filesystem::is_regular_file(video_file, error)) return refuse("no such video file: " + video_file);
        o.video.file = video_file;
    }
    o.audio = !no_audio;
    if (!secret.empty()) {
        auto bytes = base64url_decode(secret);
        // 16 bytes are 22 base64url characters without padding. The length must be checked before
        // the copy, which writes as many bytes as were decoded into an array of fixed size.
        if (!bytes || bytes->size() != 16) return refuse("--pair-secret must be 16 bytes in base64url");
        link::PairingSecret bytes16{};
        std::copy(bytes->begin(), bytes->end(), bytes16.begin());
        o.pair_secret = bytes16;
    }
    // The parser accepted any text for the answer and the fault; these exact, case-sensitive
    // lookups are what limit them.
    auto found_answer = kAnswers.find(answer);
    if (found_answer == kAnswers.end()) return refuse("unknown code answer: " + answer);
    o.code_answer = found_answer->second;
    auto found_fault = kFaults.find(fault);
    if (found_fault == kFaults.end()) return refuse("unknown fault: " + fault);
    o.fault = found_fault->second;
    // These three stay absent unless a non-empty value was given, so `Phone` can tell a missing
    // value from a set one: without an identity file it makes a fresh identity, and without
    // --announce-fp it announces its real fingerprint.
    if (!identity_file.empty()) o.identity_file = identity_file;
    if (!tag.empty()) o.pair_tag = tag;
    if (!announced_fp.empty()) o.announced_fingerprint = announced_fp;
    return parsed;
}

}  // namespace quorvel::phone
