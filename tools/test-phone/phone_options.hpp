#pragma once
// What the test phone is told to be and do, from its command line. Every
// choice a test can make is here: the phone's introduction, the video it
// films, how it answers pairing, whether it knows the receiver, whether it
// announces itself, and the one fault it commits.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "link/pairing.hpp"
#include "media_sources.hpp"

namespace quorvel::phone {

enum class CodeAnswer { Accept, Refuse, Never, Ask };

enum class Fault {
    None,
    Stall,              // stop sending anything, keep the socket open
    Drop,               // shut the connection down without a TLS close
    UnknownType,        // send one frame of a type the protocol does not define
    Oversize,           // announce a payload above 16 MiB, then go silent
    BadJson,            // send a State that is not valid JSON
    Protocol3,          // introduce itself with protocol 3
    VideoBeforeFormat,  // send video before the StreamFormat
    JumpTimestamps,     // jump the video time stamps forward by one hour
};

struct PhoneOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;

    std::string name = "Test Phone";
    std::string id = "test-phone-1";
    std::string app = "Quorvel Test Phone";
    std::string app_version = "1.0.0";
    std::string platform = "android";
    unsigned rsa_bits = 0;  // the size of an RSA key for its certificate; 0: a P-256 key
    // Where the key and certificate are kept, so that a phone started again
    // is the same phone to a receiver that paired with it; none: new at each start.
    std::optional<std::filesystem::path> identity_file;

    VideoSettings video;
    bool audio = true;  // offers a microphone; sends sound once the receiver asks for it

    std::optional<link::PairingSecret> pair_secret;  // the QR offer's
    CodeAnswer code_answer = CodeAnswer::Accept;
    bool unpaired = false;

    bool announce = false;
    std::optional<std::string> pair_tag;
    // The fingerprint the announcement claims, when not the phone's own (an impostor).
    std::optional<std::string> announced_fingerprint;

    Fault fault = Fault::None;
    std::uint32_t fault_after = 30;  // video frames sent before the fault
    // Instead: the fault comes once a line "fault" arrives on standard input,
    // so that a test commits it when it has seen what comes before.
    bool fault_on_request = false;
    // The first this many sessions commit the fault, later ones stream on as
    // a phone that came back would; 0: every session.
    std::uint32_t fault_sessions = 0;
    std::uint32_t ping_interval_ms = 0;
};

// The parsed command line; with `exit_text` set (help, or what was wrong)
// the program prints it and ends with `exit_code` instead of running.
struct ParsedOptions {
    PhoneOptions options;
    std::optional<std::string> exit_text;
    int exit_code = 0;
};
ParsedOptions parse_phone_options(int argc, const char* const* argv);


const char* fault_name(Fault fault);

}  // namespace quorvel::phone
