#pragma once
// The phone's half of the pairing computations, written from the protocol on
// the phone's side (the receiver only checks them): the QR proof is
// HMAC-SHA-256 keyed with the offer's secret over the proof label, the
// phone's fingerprint and the computer's; the 6-digit code is SHA-256 over
// the code label, the computer's fingerprint and the phone's, first four
// bytes big-endian, modulo one million. Both labels come from the shared
// protocol constants, so a drift on either side shows in the tests.

#include <cstdint>
#include <span>
#include <string>

#include "phone_identity.hpp"

namespace quorvel::phone {

// The proof as it goes in a PairProof: base64url without padding.
std::string pairing_proof_text(std::span<const std::uint8_t> secret, const Fingerprint& phone,
                               const Fingerprint& computer);

// Six decimal digits, leading zeros kept.
std::string phone_pairing_code(const Fingerprint& computer, const Fingerprint& phone);

}  // namespace quorvel::phone
