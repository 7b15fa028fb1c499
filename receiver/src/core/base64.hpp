#pragma once
// Base64 in the two alphabets the receiver speaks: the standard one with
// padding, and the URL-safe one without padding (fingerprints, proofs, links).
// Decoding is strict: a character outside the alphabet, bad padding or
// left-over bits that are not zero is refused, so one text has one meaning.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace quorvel
