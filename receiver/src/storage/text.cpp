/*
 * Checks, repairs and trims UTF-8 text, one decoded character at a time. Trimming validates the
 * whole text first; that check decides between Unicode and ASCII white space, and it lets the
 * later loops use decoded characters without testing for failure.
 */
#include "storage/text.hpp"

#include "core/utf8.hpp"

#include <cstdint>
#include <optional>

namespace quorvel {
namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_utf8_char(text);
        if (!decoded) return false;
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (auto decoded = decode_utf8_char(text)) {
            out += text.substr(0, decoded->length);
            text.remove_prefix(decoded->length);
        } else {
            out += "\xEF\xBF\xBD";
            // One byte is skipped per failure, so decoding resumes at the next possible start: E2
            // 82 followed by "A" gives two replacement characters, then "A".
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    if (!is_valid_utf8(text)) {
        while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
        while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
        return text;
    }
    while (!text.empty()) {
        auto decoded = decode_utf8_char(text);
        if (!is_white_space(decoded->code)) break;
        text.remove_prefix(decoded->length);
    }
    // Walk back to the start of the last sequence, which continuation bytes never begin.
    while (!text.empty()) {
        // For a trailing U+3000 (E3 80 80) this steps back over two continuation bytes to E3, and
        // the three bytes are then dropped together.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        auto decoded = decode_utf8_char(text.substr(start));
        if (!is_white_space(decoded->code)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace quorvel
