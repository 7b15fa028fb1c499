#pragma once
// The two checks behind pairing. QR proof: the phone proves it scanned this
// computer's pairing link with an HMAC-SHA-256, keyed by the link's 16-byte
// secret, over the proof label, the phone's fingerprint and this computer's
// fingerprint. 6-digit code: both screens show a number derived from a
// SHA-256 over the code label, this computer's fingerprint and the phone's
// (the opposite order). The phone app computes the same bytes, so every byte
// of these inputs is part of the protocol. All functions are pure.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "link/fingerprint.hpp"

namespace quorvel::link {

using PairingSecret = std::array<std::uint8_t, 16>;
using PairingProof = std::array<std::uint8_t, 32>;

// The bytes of a PairProof's `proof`: base64url without padding, nothing trimmed.
Result<std::vector<std::uint8_t>> decode_proof(std::string_view text);

// The proof a phone that scanned the link sends.
PairingProof pairing_proof(const PairingSecret& secret, const Fingerprint& phone, const Fingerprint& computer);

// True when `proof` is exactly the right 32 bytes; compared in constant time.
bool pairing_proof_matches(const PairingSecret& secret, const Fingerprint& phone, const Fingerprint& computer,
                           std::span<const std::uint8_t> proof);

// Six decimal digits, leading zeros kept.
std::string pairing_code(const Fingerprint& computer, const Fingerprint& phone);

}  // namespace quorvel::link
