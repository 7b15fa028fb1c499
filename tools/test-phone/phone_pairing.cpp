/*
 * Computes the two values that tie a pairing to both sides' fingerprints, a keyed proof and a
 * short code, each by hashing a protocol label followed by the two fingerprints.
 */
#include "phone_pairing.hpp"

#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "core/base64.hpp"
#include "link/protocol_constants.hpp"

namespace quorvel::phone {

std::string pairing_proof_text(std::span<const std::uint8_t> secret, const Fingerprint& phone,
                               const Fingerprint& computer) {
    std::vector<std::uint8_t> input(link::pairing_proof_label.begin(), link::pairing_proof_label.end());
    // The phone goes first here, the computer first in the code below; swapping them gives a
    // different tag, which the receiver would not match.
    input.insert(input.end(), phone.begin(), phone.end());
    input.insert(input.end(), computer.begin(), computer.end());
    std::uint8_t tag[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), input.data(), input.size(), tag, &length);
    return base64url_encode(std::span(tag, length));
}

std::string phone_pairing_code(const Fingerprint& computer, const Fingerprint& phone) {
    std::vector<std::uint8_t> input(link::pairing_code_label.begin(), link::pairing_code_label.end());
    input.insert(input.end(), computer.begin(), computer.end());
    input.insert(input.end(), phone.begin(), phone.end());
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), digest);
    std::uint32_t number = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                           (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    // Padding keeps the length at six: digest bytes 00 0F 42 47 make 1000007, which leaves 7 and
    // prints as 000007.
    return fmt::format("{:06}", number % 1'000'000);
}

}  // namespace quorvel::phone
