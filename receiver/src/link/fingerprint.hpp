#pragma once
// Certificate fingerprints: the SHA-256 of a certificate's whole DER
// encoding, 32 bytes. Phones and this computer know each other only by them.
// Their text form is base64url without padding, always 43 characters; stored
// fingerprints are compared as these texts, so the text of one fingerprint
// must always be the same (fingerprint_text is the only maker).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quorvel::link {

using Fingerprint = std::array<std::uint8_t, 32>;

std::string fingerprint_text(const Fingerprint& fingerprint);
// The same text, for log lines.
inline std::string fmt_fingerprint(const Fingerprint& fingerprint) { return fingerprint_text(fingerprint); }

// The fingerprint of a 43-character text, blanks around it allowed. Fails with
// "fingerprint isn't base64url" or "a fingerprint is 32 bytes".
Result<Fingerprint> parse_fingerprint(std::string_view text);

// The SHA-256 of the certificate's DER bytes.
Fingerprint certificate_fingerprint(std::span<const std::uint8_t> der);

}  // namespace quorvel::link
