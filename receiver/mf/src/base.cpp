/*
 * Text conversions used around the COM-style types: GUIDs to and from braced text, UTF-8 to and
 * from UTF-16, and result codes to messages or hex. The functions share no state. Malformed
 * Unicode is replaced with U+FFFD rather than refused, while malformed GUID text gives an empty
 * optional.
 */
#include "mf/base.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace quorvel::mf {

// Writes the 38-character lower-case form that guid_from_string reads back. In the format string a
// doubled brace is one literal brace, so the triple at each end is that brace next to a
// replacement field.
std::string guid_to_string(const GUID& g) {
    return fmt::format("{{{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}}}", g.Data1, g.Data2,
                       g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                       g.Data4[7]);
}

// Accepts the braced form only, with hex digits in either case. The fixed length of 38 checked
// first keeps every later index within the text.
std::optional<GUID> guid_from_string(std::string_view text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t at = 1;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int i = 0; i < 16; ++i) {
        // The dashes stand at offsets 9, 14, 19 and 24, after bytes 4, 6, 8 and 10. Sixteen digit
        // pairs and four dashes move the offset from 1 to 37, the closing brace.
        if (at == 9 || at == 14 || at == 19 || at == 24) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        int high = hex(text[at]);
        int low = hex(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
        at += 2;
    }
    if (at != 37) return std::nullopt;
    GUID g{};
    // The text shows the first three fields most significant byte first, so they are built by
    // shifts and do not depend on the host's byte order: 01 23 45 67 becomes 0x01234567. Data4 is
    // a plain byte array and keeps the text order.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
              bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // An upper bound: no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        auto c = decode_utf8_char(text);
        char32_t code = c ? c->code : U'\uFFFD';
        // An undecodable position costs one byte and yields one U+FFFD, so decoding resumes at the
        // very next byte.
        text.remove_prefix(c ? c->length : 1);
        if (code >= 0x10000) {
            // Code points above the 16-bit range become a surrogate pair. U+1F600 leaves 0xF600,
            // whose top bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    // Only a first guess, as one unit can need three bytes; the string grows when needed.
    out.reserve(text.size());
    // Appends one code point in one to four bytes, for example U+20AC as E2 82 AC.
    auto put = [&](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // falls through to the replacement below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half has been used here; without this step it would come round again as a
            // lone surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        put(c);
    }
    return out;
}

// Counts 16-bit units before the terminator, not characters; null counts as empty.
std::size_t wide_length(LPCWSTR text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

std::string hresult_message(HRESULT hr) {
    // Failure codes are negative as HRESULT, so the switch works on the unsigned value to match
    // the labels written in hex.
    switch (static_cast<std::uint32_t>(hr)) {
        case 0x00000000: return "The operation completed successfully.";
        case 0x80004001: return "Not implemented";
        case 0x80004002: return "No such interface supported";
        case 0x80004003: return "Invalid pointer";
        case 0x80004005: return "Unspecified error";
        case 0x8000FFFF: return "Catastrophic failure";
        case 0x80070002: return "The system cannot find the file specified.";
        case 0x80070005: return "Access is denied.";
        case 0x8007000D: return "The data is invalid.";
        case 0x8007000E: return "Not enough memory resources are available to complete this operation.";
        case 0x80070057: return "The parameter is incorrect.";
        case 0x8007007A: return "The data area passed to a system call is too small.";
        case 0x8007007E: return "The specified module could not be found.";
        case 0x8007007F: return "The specified procedure could not be found.";
        case 0x800703F5: return "The configuration registry key could not be written.";
        case 0x800703F7: return "The registry is corrupted.";
        case 0x80070492: return "Element not found.";
        case 0x80040110: return "Class does not support aggregation (or class object is remote)";
        case 0x80040111: return "ClassFactory cannot supply requested class";
        case 0x80040154: return "Class not registered";
        case 0xC00D36B0: return "The function call failed because the platform was not initialized.";
        case 0xC00D36E3: return "The version of the platform is not supported.";
        case 0xC00D3E85: return "The object has been shut down.";
        default: return "Unknown error";
    }
}

// The cast keeps a failure code from printing as a negative number.
std::string hresult_hex(HRESULT hr) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(hr)); }

}  // namespace quorvel::mf
