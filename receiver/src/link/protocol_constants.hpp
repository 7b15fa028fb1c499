#pragma once
// The fixed values of the phone protocol: the labels mixed into the pairing
// proof and code, the TLS server name, the protocol version, the port and the
// service type phones announce. The receiver and the test phone both take
// them from here, so the two sides can never drift apart. None of them is
// configurable: changing one breaks pairing or connection with every phone.

#include <cstdint>
#include <string_view>

namespace quorvel::link {

// Mixed into the HMAC input of the QR pairing proof (26 ASCII bytes, no terminator).
inline constexpr std::string_view pairing_proof_label = "quorvel pairing proof v2.0";
// Mixed into the SHA-256 input of the 6-digit pairing code (25 ASCII bytes).
inline constexpr std::string_view pairing_code_label = "quorvel pairing code v2.0";
static_assert(pairing_proof_label.size() == 26);
static_assert(pairing_code_label.size() == 25);

// The server name the receiver sends in its TLS ClientHello. Phones are
// trusted by fingerprint, so the name only has to be the one the phone expects.
inline constexpr std::string_view tls_server_name = "quorvel-phone-link.invalid";

// The protocol version the receiver speaks (the `protocol` of `Hello`).
inline constexpr std::uint32_t protocol_version = 2;

// The port used when the user types an address without one.
inline constexpr std::uint16_t default_port = 7310;

// The mDNS/DNS-SD service type phones announce themselves under.
inline constexpr std::string_view service_type = "_quorvel._tcp.local.";

// The largest frame payload a reader accepts (16 MiB).
inline constexpr std::uint32_t max_payload_size = 16'777'216;

// The `app` of the receiver's own `Hello`.
inline constexpr std::string_view receiver_app_name = "Quorvel Receiver";

}  // namespace quorvel::link
