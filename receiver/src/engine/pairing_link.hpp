#pragma once
// The QR pairing offer's texts: the link the phone scans and the tag a phone
// announces once it scanned it.
//
// The link "quorvel://pair?v=2&fp={}&s={}&n={}" carries this computer's
// fingerprint, the offer's 16-byte secret (both base64url without padding)
// and the percent-encoded computer name. It holds the secret, so it may be
// drawn as a QR code but never logged or put into an error text. The tag is
// public on the network: it is a one-way digest of the whole link, so it
// gives away neither the secret nor any part of it, and a phone that scanned
// the link computes the same tag from the text it read.

#include <string>
#include <string_view>

#include "link/fingerprint.hpp"
#include "link/pairing.hpp"

namespace quorvel::engine {

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

std::string pairing_link(const link::Fingerprint& computer, const link::PairingSecret& secret,
                         std::string_view computer_name);

// 16 bytes from the system's random generator; a broken internal rule ("the
// system has randomness") when it has none.
link::PairingSecret random_secret();

}  // namespace quorvel::engine
