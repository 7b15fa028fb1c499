/*
 * Converts bytes to base64 text and back through one encoder and one decoder, which the public
 * functions call with an alphabet and a padding choice. The decoder reports refused text as
 * nullopt, whereas empty text gives an empty vector.
 */
#include "core/base64.hpp"

#include <array>

namespace quorvel {
namespace {

constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte left over gives two characters and two bytes give three, with the missing low bits
    // as zeros. The single byte 0x4D becomes "TQ==", or "TQ" without padding.
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(rest == 1 ? 2 : 1, '=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::string_view alphabet,
                                                bool padded) {
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);

    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        // At most two "=" are taken off. A third one stays in the text and fails the alphabet
        // lookup, as any "=" does in the unpadded form.
        std::size_t pads = 0;
        while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
        text.remove_suffix(pads);
    }
    // A single character left over carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Only the bits not yet written are kept, so `acc` can't overflow on long text and the
            // final test sees just the left-over bits. "TQ" leaves 0000 and is accepted, while
            // "TR" leaves 0001 and is refused.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;  // left-over bits must be zero
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, standard_alphabet, true);
}
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    return decode(text, standard_alphabet, true);
}
std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, url_alphabet, false);
}
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    return decode(text, url_alphabet, false);
}

}  // namespace quorvel
