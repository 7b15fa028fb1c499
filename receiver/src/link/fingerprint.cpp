/*
 * Computes certificate fingerprints and converts them to and from their base64url text.
 */
#include "link/fingerprint.hpp"

#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/invariant.hpp"
#include "storage/text.hpp"

namespace quorvel::link {

std::string fingerprint_text(const Fingerprint& fingerprint) { return base64url_encode(fingerprint); }

Result<Fingerprint> parse_fingerprint(std::string_view text) {
    auto bytes = base64url_decode(trim_unicode_whitespace(text));
    if (!bytes) return fail(Error("invalid base64url text").wrap("fingerprint isn't base64url"));
    // Checked before the copy, which would otherwise overrun the fixed array or leave part of it
    // unset. 43 characters carry 258 bits, enough for 32 bytes with two bits left over.
    if (bytes->size() != 32) return fail("a fingerprint is 32 bytes");
    Fingerprint fingerprint;
    std::copy(bytes->begin(), bytes->end(), fingerprint.begin());
    return fingerprint;
}

Fingerprint certificate_fingerprint(std::span<const std::uint8_t> der) {
    Fingerprint digest;
    unsigned int size = 0;
    // A failed digest breaks an invariant rather than returning an error, so callers get a
    // complete hash or none.
    if (EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != digest.size())
        fail_invariant("SHA-256 is unavailable");
    return digest;
}

}  // namespace quorvel::link
