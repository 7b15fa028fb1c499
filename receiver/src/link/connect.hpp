#pragma once
// connect_phone: turns a phone's address into a running session, and returns
// only when that session is over, always with the error that ended it.
//
// Order is the security of the link: TCP connect, TLS 1.3 handshake with this
// computer's certificate, then the phone's certificate fingerprint is looked
// up in the paired-phones store. Nothing is read from the phone and no Hello
// is sent before the fingerprint is found there or a pairing has succeeded;
// an unpaired phone without a pairing request is refused with NotPaired.
// Then the receiver's Hello, the Session in the caller's slot, the ping
// thread, and the session loop on the calling thread. At the end the
// recording is stopped, the connection closed, the slot emptied and the ping
// thread joined before the error is returned.
//
// A ConnectRequest may hold a QR pairing secret: it has no text form and must
// never be logged.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "link/code_pairing.hpp"
#include "link/connection.hpp"
#include "link/identity.hpp"
#include "link/media_sink.hpp"
#include "link/messages.hpp"
#include "link/pairing.hpp"
#include "link/session.hpp"
#include "link/socket_address.hpp"

namespace quorvel::media {
class Recorder;
}

namespace quorvel::link {

// A sink for the phone's microphone towards other programs. This system
// offers none yet, so no request carries one.
class AudioSink {
public:
    virtual ~AudioSink() = default;
};

namespace pairing_mode {
struct None {};  // an unpaired phone is refused with NotPaired
struct Qr {
    PairingSecret secret;  // the pairing offer's secret; never logged
};
struct Code {
    std::shared_ptr<CodePairing> pairing;
};
}  // namespace pairing_mode
using PairingMode = std::variant<pairing_mode::None, pairing_mode::Qr, pairing_mode::Code>;

// The time limits of one attempt; tests shorten them.
struct LinkTimeouts {
    std::chrono::milliseconds connect{3'000};
    std::chrono::milliseconds receive{10'000};  // handshake and session receives
    std::chrono::milliseconds qr_answer{15'000};
    std::chrono::milliseconds code_answer{90'000};
    std::chrono::milliseconds code_decision{90'000};  // from the code's publication
    std::chrono::milliseconds ping_interval{2'000};
};

struct ConnectRequest {
    std::string phone_name;
    std::optional<std::string> phone_id;
    PairingMode pairing;
    std::shared_ptr<const Identity> identity;
    std::shared_ptr<media::Recorder> recorder;
    std::shared_ptr<AudioSink> microphone;
    std::function<void(const Hello&)> on_connected;
    std::function<void(const Fingerprint&)> on_paired;
    bool hw_decode = false;
    bool want_microphone = false;
    LinkTimeouts timeouts;
};

// Blocks for the whole session; never succeeds.
Error connect_phone(const SocketAddress& address, SessionMedia& media, const ConnectRequest& request,
                    SessionSlot& slot);

// NotPaired: "this phone isn't paired with this computer".
Error not_paired_error();

// COMPUTERNAME (else the host name) trimmed; "Computer" when that is empty or not UTF-8.
std::string computer_name();

}  // namespace quorvel::link
