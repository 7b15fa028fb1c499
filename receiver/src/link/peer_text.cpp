#include "link/peer_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace quorvel::link {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string peer_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), max_chars * 4) + 3);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (chars == max_chars) {
            out += "…";
            break;
        }
        char32_t code = 0;
        const std::size_t length = sequence_length(text, i, code);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
            i += 1;
        } else {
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
