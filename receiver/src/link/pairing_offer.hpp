#pragma once
// What a QR pairing offer needs beside its link (engine/pairing_link.hpp):
// how long it is good for, how long a computer name may be inside the link,
// and the tag a phone that scanned the offer announces. The tag is derived
// from the secret by a one-way digest, so announcing it gives nothing away;
// a receiver compares it to tell that phone from the others before it
// connects.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "link/pairing.hpp"

namespace quorvel::link {

inline constexpr std::chrono::seconds offer_lifetime{300};

// The longest computer name, in bytes, that goes into a link. Percent-encoding
// can triple it, and the whole link must stay well inside one QR code.
inline constexpr std::size_t link_name_limit = 63;

// The first 8 bytes of the secret's SHA-256 in lower-case hexadecimal.
std::string pairing_offer_tag(const PairingSecret& secret);

// `name` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string shorten_at_char_boundary(std::string_view name, std::size_t limit = link_name_limit);

}  // namespace quorvel::link
