/*
 * Pairing's two checks share one input form: a label followed by two 32-byte fingerprints, laid
 * out by join. pairing_proof runs an HMAC over it and pairing_proof_matches recomputes that tag to
 * compare; pairing_code hashes it without a key and keeps six digits. The functions share no
 * state, and a failing crypto call goes to fail_invariant instead of yielding a usable value.
 */
#include "link/pairing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/base64.hpp"
#include "core/invariant.hpp"
#include "link/protocol_constants.hpp"

namespace quorvel::link {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> join(std::string_view label, const Fingerprint& first, const Fingerprint& second) {
    static_assert(N >= 64);
    std::array<std::uint8_t, N> bytes{};
    // Checked before copying, as a longer label would overrun the array and a shorter one leave
    // trailing zeros in the input; 26 + 64 gives the proof's 90, 25 + 64 the code's 89.
    if (label.size() + 64 != N) fail_invariant("pairing input of the wrong size");
    auto at = std::copy(label.begin(), label.end(), bytes.begin());
    at = std::copy(first.begin(), first.end(), at);
    std::copy(second.begin(), second.end(), at);
    return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_proof(std::string_view text) {
    auto bytes = base64url_decode(text);
    // The length is not checked here; pairing_proof_matches refuses anything but 32 bytes.
    if (!bytes) return fail(ErrorKind::InvalidData, "the proof isn't base64url");
    return std::move(*bytes);
}

PairingProof pairing_proof(const PairingSecret& secret, const Fingerprint& phone, const Fingerprint& computer) {
    const auto input = join<90>(pairing_proof_label, phone, computer);
    PairingProof tag{};
    std::size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(), input.data(),
                  input.size(), tag.data(), tag.size(), &size) == nullptr ||
        size != tag.size())
        fail_invariant("HMAC-SHA-256 is unavailable");
    return tag;
}

bool pairing_proof_matches(const PairingSecret& secret, const Fingerprint& phone, const Fingerprint& computer,
                           std::span<const std::uint8_t> proof) {
    const PairingProof tag = pairing_proof(secret, phone, computer);
    // CRYPTO_memcmp reads tag.size() bytes from both sides, so a shorter proof, an empty one
    // included, must stop here.
    if (proof.size() != tag.size()) return false;
    return CRYPTO_memcmp(tag.data(), proof.data(), tag.size()) == 0;
}

std::string pairing_code(const Fingerprint& computer, const Fingerprint& phone) {
    const auto input = join<89>(pairing_code_label, computer, phone);
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        fail_invariant("SHA-256 is unavailable");
    // The first four digest bytes are read big-endian, whatever the machine's byte order: 00 0f 42
    // 45 is 1000005, which modulo 1000000 is 5 and prints as 000005.
    const std::uint32_t number = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                                 (std::uint32_t{digest[2]} << 8) | digest[3];
    return fmt::format("{:06}", number % 1'000'000);
}

}  // namespace quorvel::link
