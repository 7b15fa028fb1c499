#pragma once
// A QR pairing offer: this computer's fingerprint, a fresh 16-byte secret and
// this computer's name, put in the link that the phone scans. A phone that
// scanned an offer announces the offer's tag (derived from the secret, which
// the tag cannot give back) so that a receiver can tell it from other phones
// before it connects.
//
// The link carries the secret: it may be drawn as a QR code but is never
// logged, stored or printed as text. An offer is good for `offer_lifetime`.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "link/fingerprint.hpp"
#include "link/pairing.hpp"

namespace quorvel::link {

inline constexpr std::chrono::seconds offer_lifetime{300};

// The longest computer name, in bytes, that goes into a link. Percent-encoding
// can triple it, and the whole link must stay well inside one QR code.
inline constexpr std::size_t link_name_limit = 63;

// 16 bytes from the system's random generator; a broken internal rule ("the
// system has randomness") when it has none.
PairingSecret new_pairing_secret();

// The first 8 bytes of the secret's SHA-256 in lower-case hexadecimal.
std::string pairing_offer_tag(const PairingSecret& secret);

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string percent_encode(std::string_view text);

// `name` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string shorten_at_char_boundary(std::string_view name, std::size_t limit = link_name_limit);

// "quorvel://pair?v=2&fp={}&s={}&n={}".
std::string pairing_link(const Fingerprint& computer, const PairingSecret& secret, std::string_view computer_name);

}  // namespace quorvel::link
