#include "storage/text.hpp"

#include <cstdint>
#include <optional>

namespace quorvel {
namespace {

struct Decoded {
    char32_t code;
    std::size_t length;
};

// Decodes one UTF-8 sequence at the start of `text`; empty when it is malformed
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<Decoded> decode_one(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    char32_t code;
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
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return Decoded{code, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_one(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    if (!is_valid_utf8(text)) {
        while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
        return text;
    }
    while (!text.empty()) {
        auto decoded = decode_one(text);
        if (!is_white_space(decoded->code)) break;
        text.remove_prefix(decoded->length);
    }
    // Walk back to the start of the last sequence, which continuation bytes never begin.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        auto decoded = decode_one(text.substr(start));
        if (!is_white_space(decoded->code)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace quorvel
