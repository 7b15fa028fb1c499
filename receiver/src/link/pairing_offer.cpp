/*
 * Derives the short tag of a QR offer from its secret and cuts a computer name to fit the link.
 */
#include "link/pairing_offer.hpp"

#include <openssl/sha.h>

#include "core/utf8.hpp"

namespace quorvel::link {

std::string pairing_offer_tag(const PairingSecret& secret) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(secret.data(), secret.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 8; ++i) {
        // High half first, so byte 0xa7 becomes "a7"; eight bytes give 16 characters.
        tag += hex[digest[i] >> 4];
        tag += hex[digest[i] & 0x0f];
    }
    return tag;
}

std::string shorten_at_char_boundary(std::string_view name, std::size_t limit) {
    std::size_t end = 0;
    while (end < name.size()) {
        const auto decoded = decode_utf8_char(name.substr(end));
        // A byte that doesn't decode counts as a character of one byte, so the loop always
        // advances. With a limit of 4, "abcé" is cut to "abc", because the two bytes of é would
        // end at 5.
        const std::size_t length = decoded ? decoded->length : 1;
        if (end + length > limit) break;
        end += length;
    }
    return std::string(name.substr(0, end));
}

}  // namespace quorvel::link
