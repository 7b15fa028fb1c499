/*
 * Decodes one character by taking its length from the lead byte, adding six bits per continuation
 * byte and then checking the range of the result.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace quorvel {

std::optional<Utf8Char> decode_utf8_char(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return Utf8Char{lead, 1};
    std::size_t length;
    char32_t code;
    // The smallest code that needs this length; anything below it is an overlong form.
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        // For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Utf8Char{code, length};
}

}  // namespace quorvel
