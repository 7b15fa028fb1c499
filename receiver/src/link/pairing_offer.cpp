#include "link/pairing_offer.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/invariant.hpp"
#include "core/utf8.hpp"

namespace quorvel::link {

PairingSecret new_pairing_secret() {
    PairingSecret secret{};
    std::size_t filled = 0;
    while (filled < secret.size()) {
        const ssize_t got = ::getrandom(secret.data() + filled, secret.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < secret.size()) {
        // The kernel call can be missing (old kernels, seccomp); the device is the same generator.
        if (std::FILE* device = std::fopen("/dev/urandom", "rb")) {
            filled += std::fread(secret.data() + filled, 1, secret.size() - filled, device);
            std::fclose(device);
        }
    }
    if (filled < secret.size()) fail_invariant("the system has randomness");
    return secret;
}

std::string pairing_offer_tag(const PairingSecret& secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 8)
        fail_invariant("SHA-256 is available");
    std::string tag;
    for (int i = 0; i < 8; ++i) tag += fmt::format("{:02x}", digest[i]);
    return tag;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved)
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

std::string shorten_at_char_boundary(std::string_view name, std::size_t limit) {
    std::size_t end = 0;
    while (end < name.size()) {
        const auto decoded = decode_utf8_char(name.substr(end));
        const std::size_t length = decoded ? decoded->length : 1;
        if (end + length > limit) break;
        end += length;
    }
    return std::string(name.substr(0, end));
}

std::string pairing_link(const Fingerprint& computer, const PairingSecret& secret, std::string_view computer_name) {
    return fmt::format("quorvel://pair?v=2&fp={}&s={}&n={}", base64url_encode(computer), base64url_encode(secret),
                       percent_encode(shorten_at_char_boundary(computer_name)));
}

}  // namespace quorvel::link
