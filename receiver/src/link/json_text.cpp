/*
 * Writes a JSON tree as compact text by walking it recursively and appending to one string.
 * Strings go through nlohmann's writer, while numbers are formatted here, because the library
 * would write 1e-07 where the fixed form is 1e-7. format_f64 does that for floats and can also be
 * called on its own.
 */
#include "link/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace quorvel::link {
namespace {

// The replace handler matters: with the default one, dump throws on bytes that are not UTF-8.
void append_string(std::string& out, const std::string& text) {
    // nlohmann's own string writer escapes exactly the quote, the backslash
    // and control characters (lower-case hex) and keeps other UTF-8 as it is.
    out += nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case Type::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            append_value(out, member);
        }
        out += '}';
        return;
    }
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            append_value(out, element);
        }
        out += ']';
        return;
    }
    case Type::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Type::number_float: {
        double number = value.get<double>();
        // JSON has no spelling for NaN or infinity, and format_f64 expects a finite value.
        out += std::isfinite(number) ? format_f64(number) : "null";
        return;
    }
    case Type::null:
    case Type::discarded:
    case Type::binary: out += "null"; return;
    }
}

}  // namespace

// The 128 bytes are a starting capacity, not a limit.
std::string compact_json(const nlohmann::ordered_json& value) {
    std::string out;
    out.reserve(128);
    append_value(out, value);
    return out;
}

// Zero is answered first, keeping its sign. Other values are split into digits and a decimal point
// position, then laid out in one of four ways.
std::string format_f64(double value) {
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest round-trip digits in scientific form: "-d.ddde±XX".
    char buffer[64];
    // The longest result has 24 characters, as in -1.2345678901234567e-308, so the buffer always
    // suffices and `ec` needs no test.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    // atoi accepts the sign and leading zeros ("+03" gives 3, "-07" gives -7); the copy supplies
    // the terminator that a string_view lacks.
    int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // value = 0.digits × 10^point
    const int length = static_cast<int>(digits.size());
    // For 1234.5 the text is 1.2345e+03, so the digits are 12345 and point is 4, the count of
    // digits before the decimal point.
    const int point = exponent + 1;
    // Whole numbers below 1e16: 1500 has digits 15 and point 4, so two zeros and ".0" are added,
    // giving 1500.0.
    if (length <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        // Small fractions down to 1e-5: 0.00012 has digits 12 and point -3, so three zeros go
        // between "0." and the digits.
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // Everything else keeps an exponent, without plus sign or padding: 1e16 stays 1e16, and
        // 0.000001 becomes 1e-6.
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

}  // namespace quorvel::link
