/*
 * Escapes and shortens text from a peer in one pass, character by character, so that it can be
 * printed.
 */
#include "link/peer_text.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace quorvel::link {

std::string peer_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4) + 3);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Tested before the next character is read, so a text of exactly max_chars characters gets
        // no ellipsis. An escape counts as one character, however many it prints.
        if (chars == max_chars) {
            out += "…";
            break;
        }
        const auto decoded = decode_utf8_char(text.substr(i));
        if (!decoded) {
            // Only one byte is skipped, so decoding picks up again at the next one and valid
            // characters after a broken byte survive.
            out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
            i += 1;
        } else {
            const char32_t code = decoded->code;
            const std::size_t length = decoded->length;
            if (code == '\n') {
                out += "\\n";
            } else if (code == '\r') {
                out += "\\r";
            } else if (code == '\t') {
                out += "\\t";
            } else if (code < 0x20 || code == 0x7F) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(code));
            } else if (code >= 0x80 && code <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(code));
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        }
        ++chars;
    }
    return out;
}

}  // namespace quorvel::link
