/*
 * Converts between the bytes of the terminal and the values the console works with. Numbers share
 * one strict digit parser, while word splitting, lower-casing and padding step through text one
 * decoded UTF-8 character at a time and treat a malformed byte as a character of length one, so
 * they always advance. Line reading works on the stream's buffer directly in order to stop at a
 * byte limit.
 */
#include "console/terminal_text.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <istream>
#include <limits>

#include <locale.h>

#include "core/utf8.hpp"
#include "link/peer_text.hpp"
#include "storage/text.hpp"

namespace quorvel::console {
namespace {

// Only one "+" is removed, so the second sign of "++1" fails the digit test, as does the minus of
// "-1". All characters are checked before any arithmetic, so a bad character is reported even when
// the number would also be too large.
template <typename T>
Result<T> parse_unsigned(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // A lone "+" has a digit missing; that is not an empty text.
    if (digits.empty()) return fail("invalid digit found in string");
    for (char c : digits)
        if (c < '0' || c > '9') return fail("invalid digit found in string");
    T value = 0;
    for (char c : digits) {
        const T digit = static_cast<T>(c - '0');
        // Tested before multiplying, since the unsigned value would wrap round silently. For 32
        // bits with value 429496729, digit 5 passes because (4294967295 - 5) / 10 is 429496729,
        // and digit 6 fails because the quotient drops to 429496728.
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return fail("number too large to fit in target type");
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

// The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9. The
// code point is not checked, so callers must pass a valid one.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A UTF-8 locale of its own, so lower-casing never depends on the user's.
locale_t utf8_locale() {
    // Made once, on first use, and kept for the life of the process. If the system has no C.UTF-8,
    // the plain "C" locale takes its place.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return made != static_cast<locale_t>(nullptr) ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

}  // namespace

Result<std::uint32_t> parse_u32(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }

Result<std::uint64_t> parse_u64(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

Result<double> parse_finite_f64(std::string_view text) {
    if (text.empty()) return fail("cannot parse float from empty string");
    std::string_view digits = text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    // from_chars takes no "+" (so "++1" fails), but it does read "inf" and
    // "nan", which the finiteness check refuses.
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    // The whole text must be consumed, so "2.5x" is refused, and a value out of range such as
    // "1e999" fails through `ec`. The test for empty digits catches a lone "+".
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value))
        return fail("invalid float literal");
    return value;
}

// The words are views into `line`, so its storage must outlive them. `start` is npos between
// words, which is why runs of blanks and blanks at either end give no empty words.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();) {
        const auto decoded = decode_utf8_char(line.substr(i));
        const std::size_t length = decoded ? decoded->length : 1;
        const bool space = decoded && is_white_space(decoded->code);
        if (space && start != std::string_view::npos) {
            words.push_back(line.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    if (start != std::string_view::npos) words.push_back(line.substr(start));
    return words;
}

std::string_view drop_line_break(std::string_view line) {
    // The pair is tested first, as the second test alone would leave the "\r" behind. Only one
    // break goes: "a\n\n" becomes "a\n".
    if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
    if (line.ends_with('\n')) return line.substr(0, line.size() - 1);
    return line;
}

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = utf8_locale();
    while (!text.empty()) {
        const auto decoded = decode_utf8_char(text);
        // Malformed bytes are copied unchanged.
        if (!decoded) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        const auto lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(decoded->code), locale));
        append_utf8(out, lowered);
        text.remove_prefix(decoded->length);
    }
    return out;
}

// Counts code points, not bytes or screen columns: "é" takes two bytes but gets two spaces for a
// width of 3.
std::string pad_chars(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    for (std::string_view rest = text; !rest.empty(); ++chars) {
        const auto decoded = decode_utf8_char(rest);
        rest.remove_prefix(decoded ? decoded->length : 1);
    }
    std::string out(text);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

std::string shown(std::string_view network_text) {
    return link::peer_text(network_text, std::numeric_limits<std::size_t>::max());
}

TypedLine read_typed_line(std::istream& in, std::string& line, std::size_t max_bytes) {
    line.clear();
    // The `true` keeps leading white space from being skipped. Without it an empty line would be
    // swallowed, and a bare Enter would not count as an answer.
    const std::istream::sentry ready(in, true);
    if (!ready) return TypedLine::Ended;
    std::streambuf& input = *in.rdbuf();
    for (;;) {
        const auto c = input.sbumpc();
        if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
            // A last line without a line break is still returned as Read, with only eofbit set.
            // The next call then finds the stream not ready and reports Ended.
            in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return line.empty() ? TypedLine::Ended : TypedLine::Read;
        }
        if (c == '\n') return TypedLine::Read;
        // The line break is tested before the limit, so a line of exactly max_bytes still reads
        // whole. The byte that exceeds the limit has already been taken from the stream and is
        // dropped.
        if (line.size() == max_bytes) return TypedLine::TooLong;
        line.push_back(std::istream::traits_type::to_char_type(c));
    }
}

}  // namespace quorvel::console
