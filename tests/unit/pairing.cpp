/*
 * Checks the pairing proof and the six-digit code against values computed here directly with
 * OpenSSL. Both hash a label followed by two fingerprints, but the order differs: phone first for
 * the proof, computer first for the code. Swapped arguments would still give plausible output,
 * which is why the tests try both orders.
 */
#include <gtest/gtest.h>

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "link/pairing.hpp"

namespace quorvel::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The labels are part of the protocol: written out here, not taken from the header.
const std::string proof_label = "quorvel pairing proof v2.0";
const std::string code_label = "quorvel pairing code v2.0";

// Bytes wrap modulo 256: from 0xA0 in steps of 7, byte 14 is 160 + 98 = 258, stored as 2.
Fingerprint filled(std::uint8_t start, std::uint8_t step) {
    Fingerprint fp{};
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<std::uint8_t>(start + step * i);
    return fp;
}

// Joins the parts without separators or lengths, so the order is the caller's to get right: 26 +
// 32 + 32 = 90 bytes for the proof, 25 + 64 = 89 for the code.
Bytes layout(const std::string& label, const Fingerprint& first, const Fingerprint& second) {
    Bytes bytes(label.begin(), label.end());
    bytes.insert(bytes.end(), first.begin(), first.end());
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

Bytes reference_proof(const PairingSecret& secret, const Fingerprint& phone, const Fingerprint& computer) {
    Bytes input = layout(proof_label, phone, computer);
    EXPECT_EQ(input.size(), 90u);
    Bytes tag(32);
    unsigned int size = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), input.data(), input.size(), tag.data(), &size);
    EXPECT_EQ(size, 32u);
    return tag;
}

std::string reference_code(const Fingerprint& computer, const Fingerprint& phone) {
    Bytes input = layout(code_label, computer, phone);
    EXPECT_EQ(input.size(), 89u);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(input.data(), input.size(), digest);
    // Takes the first four digest bytes, highest first. digest[0] is widened before the shift, as
    // a byte of 0x80 or more shifted by 24 would not fit an int.
    std::uint32_t number = (std::uint32_t{digest[0]} << 24) | (digest[1] << 16) | (digest[2] << 8) | digest[3];
    std::string text = std::to_string(number % 1000000);
    // The remainder has at most six digits, so the subtraction cannot go below zero; 42 becomes
    // "000042".
    return std::string(6 - text.size(), '0') + text;
}

const PairingSecret secret{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const Fingerprint phone = filled(0x11, 3);
const Fingerprint computer = filled(0xA0, 7);

TEST(PairingProof, MatchesOnlyTheExactTag) {
    Bytes right = reference_proof(secret, phone, computer);
    PairingProof made = pairing_proof(secret, phone, computer);
    EXPECT_EQ(Bytes(made.begin(), made.end()), right);
    EXPECT_TRUE(pairing_proof_matches(secret, phone, computer, right));

    PairingSecret other_secret = secret;
    other_secret[15] ^= 0x80;
    Bytes longer = right;
    longer.push_back(0);
    Bytes shorter(right.begin(), right.end() - 1);
    Bytes flipped = right;
    flipped[31] ^= 0x01;
    const std::vector<std::pair<const char*, Bytes>> wrong = {
        {"fingerprints in the code's order", reference_proof(secret, computer, phone)},
        {"another secret", reference_proof(other_secret, phone, computer)},
        {"a byte appended", longer},
        {"the last byte removed", shorter},
        {"the last bit flipped", flipped},
        {"empty", {}},
    };
    for (const auto& [what, proof] : wrong) EXPECT_FALSE(pairing_proof_matches(secret, phone, computer, proof)) << what;
}

TEST(PairingProof, DecodesUnpaddedBase64UrlOnly) {
    Bytes right = reference_proof(secret, phone, computer);
    std::string text = base64url_encode(right);
    auto decoded = decode_proof(text);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(pairing_proof_matches(secret, phone, computer, *decoded));

    // A 32-byte proof encodes to 43 characters, so the third text keeps its length but ends in a
    // character from the standard alphabet; a lone "A" holds 6 bits, less than a byte.
    for (const std::string& bad : {text + "=", " " + text, text.substr(0, 42) + "+", std::string("A")})
        EXPECT_FALSE(decode_proof(bad)) << bad;
    // Empty text decodes without error; it is the match that refuses an empty proof.
    EXPECT_EQ(decode_proof("").value(), Bytes{});
    EXPECT_EQ(decode_proof("AAE").value(), (Bytes{0, 1}));
}

TEST(PairingCode, SixDigitsFromTheComputerFirstDigest) {
    EXPECT_EQ(pairing_code(computer, phone), reference_code(computer, phone));
    EXPECT_EQ(pairing_code(computer, phone), pairing_code(computer, phone));
    // If both orders gave the same code, the checks around this line could not show which one is
    // used.
    ASSERT_NE(reference_code(computer, phone), reference_code(phone, computer));
    EXPECT_EQ(pairing_code(phone, computer), reference_code(phone, computer));

    // Walk through fingerprints until the number falls below 1000, so the
    // code must keep at least three leading zeros.
    Fingerprint other = phone;
    // About one code in 1000 qualifies, so 100000 tries are ample; i is spread over three bytes to
    // make each fingerprint different.
    for (int i = 0; i < 100000; ++i) {
        other[0] = static_cast<std::uint8_t>(i);
        other[1] = static_cast<std::uint8_t>(i >> 8);
        other[2] = static_cast<std::uint8_t>(i >> 16);
        std::string expected = reference_code(computer, other);
        if (!expected.starts_with("000")) continue;
        EXPECT_EQ(pairing_code(computer, other), expected);
        EXPECT_EQ(pairing_code(computer, other).size(), 6u);
        return;
    }
    FAIL() << "no code below 1000 found";
}

}  // namespace
}  // namespace quorvel::link
