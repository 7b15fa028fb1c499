#pragma once
// The small value types of the engine that the user interface sees too: the
// virtual camera's status, whom to connect to, and the pairing under way.
//
// All are plain values copied and compared whole. A PairingOffer holds the
// secret of a QR offer: it has no text form, and neither it nor the link that
// carries the secret is ever logged or put into an error text.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "link/code_pairing.hpp"
#include "link/pairing.hpp"
#include "link/socket_address.hpp"

namespace quorvel::engine {

using SteadyTime = std::chrono::steady_clock::time_point;

namespace camera_status {
struct Starting {  // not set up yet; never stored, the snapshot's form of "no status"
    bool operator==(const Starting&) const = default;
};
struct Ready {
    std::string name;  // the name the camera is registered under, "Quorvel"
    bool operator==(const Ready&) const = default;
};
struct NotSetUp {
    std::string reason;
    bool operator==(const NotSetUp&) const = default;
};
struct InUse {  // another program holds the camera; retried every 3 s
    std::string reason;
    bool operator==(const InUse&) const = default;
};
struct Stopped {  // the user stopped it
    bool operator==(const Stopped&) const = default;
};
}  // namespace camera_status
using VirtualCameraStatus = std::variant<camera_status::Starting, camera_status::Ready, camera_status::NotSetUp,
                                         camera_status::InUse, camera_status::Stopped>;

namespace connect_target {
struct Address {  // an address the user typed
    link::SocketAddress address;
    bool operator==(const Address&) const = default;
};
struct Disconnect {
    bool operator==(const Disconnect&) const = default;
};
struct LookForPhone {  // a paired phone, preferring the one used last
    bool operator==(const LookForPhone&) const = default;
};
struct Phone {  // a discovered phone by its announced name; paired first when needed
    std::string name;
    // The fingerprint the picked entry announced, when it announced one: two
    // phones may announce the same name, and only this tells them apart.
    std::optional<link::Fingerprint> fingerprint;
    bool operator==(const Phone&) const = default;
};
}  // namespace connect_target
using ConnectTarget = std::variant<connect_target::Address, connect_target::Disconnect,
                                   connect_target::LookForPhone, connect_target::Phone>;

// A QR pairing offer: the link shown as a QR code and its secret.
struct PairingOffer {
    std::string uri;  // holds the secret: never logged
    SteadyTime expires;
    link::PairingSecret secret{};
};

inline constexpr std::chrono::seconds offer_lifetime{300};

namespace pairing_state {
struct None {};
struct Code {
    std::string phone_name;  // for a typed address, the address text
    std::shared_ptr<link::CodePairing> pairing;
};
struct Qr {
    PairingOffer offer;
};
}  // namespace pairing_state
using PairingState = std::variant<pairing_state::None, pairing_state::Code, pairing_state::Qr>;

}  // namespace quorvel::engine
