/*
 * Builds pretty-printed JSON in one growing string, with a stack of open containers to track
 * layout. Scalars and opening brackets alike first pass before_value, which writes the separator
 * in an array or uses up the pending key in an object, so nested containers are placed just as
 * scalars are. In an object, key() writes the separator and must come before each value. Calls out
 * of order end in fail_invariant. Float layout is separate: format_float takes the digits from
 * std::to_chars and places the point itself.
 */
#include "storage/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/invariant.hpp"
#include "storage/text.hpp"

namespace quorvel {
namespace {

// Lays out the shortest round-trip digits of `value`: plain when the decimal
// exponent lies in [min_exp, max_exp], scientific otherwise.
template <typename Float>
std::string format_float(Float value, int min_exp, int max_exp) {
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    // Without a precision, to_chars gives the shortest digits that read back to the same value.
    // Scientific form splits easily: 1234.5 arrives as "1.2345e+03", giving the digits "12345" and
    // exponent 3.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";  // cannot happen with this buffer size
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

    std::string out;
    // The sign is set aside so that the layout below deals with digits alone. Negative zero keeps
    // it and comes out as "-0.0".
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e_at = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = text.substr(e_at + 1);
    // std::from_chars accepts a minus but not a plus; with the plus left in, exponent would stay
    // 0.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int count = static_cast<int>(digits.size());
    if (exponent >= min_exp && exponent <= max_exp) {
        // The point falls at or after the last digit, so zeros fill the gap: 1500 has the digits
        // "15" and exponent 3, giving "15", "00" and ".0". The ".0" makes the reader see a Float
        // again, not an integer.
        if (exponent >= count - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
            out += ".0";
        } else if (exponent >= 0) {
            // The point falls among the digits: 12.5 has "125" and exponent 1, so two digits go
            // before it.
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        } else {
            // Below 1, zeros follow the point first: 0.025 has "25" and exponent -2, so one zero
            // precedes the digits.
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        // A single digit gets no point, and the exponent is written without padding: "1e-07" from
        // to_chars becomes "1e-7".
        out += digits.front();
        if (count > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        out += std::to_string(std::abs(exponent));
    }
    return out;
}

}  // namespace

// The limits differ by width: 0.000001 is written in plain form as a float, but as "1e-6" as a
// double.
std::string format_f32(float value) { return format_float(value, -6, 12); }
std::string format_f64(double value) { return format_float(value, -5, 15); }

std::string json_string(std::string_view raw) {
    static constexpr char hex[] = "0123456789abcdef";
    // A JSON reader refuses malformed UTF-8 (and with it the whole file), so
    // such bytes, which a path on Linux may hold, are written as U+FFFD.
    std::string repaired;
    // Views either raw or repaired, which is why repaired is declared outside the branch that
    // fills it.
    std::string_view text = raw;
    if (!is_valid_utf8(raw)) {
        repaired = to_valid_utf8(raw);
        text = repaired;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        // char may be signed; bytes from 0x80 up would then be negative and pass the test for
        // control characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void JsonWriter::new_line() {
    // Indents by the levels open at this moment, so callers push or pop a level before they ask
    // for the line.
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    if (levels_.empty()) {
        // Text already written with no level open means that the document's one value is complete.
        if (!out_.empty()) fail_invariant("JSON writer: a second document value");
        return;
    }
    Level& level = levels_.back();
    if (level.is_object) {
        if (!key_pending_) fail_invariant("JSON writer: an object member without a key");
        // The key has already written its separator and line, so the value follows on the same
        // line.
        key_pending_ = false;
        return;
    }
    out_ += level.empty ? "" : ",";
    level.empty = false;
    new_line();
}

void JsonWriter::key(std::string_view name) {
    // A pending key is refused too: two keys in a row would leave the first without a value.
    if (levels_.empty() || !levels_.back().is_object || key_pending_)
        fail_invariant("JSON writer: a key outside an object");
    Level& level = levels_.back();
    out_ += level.empty ? "" : ",";
    level.empty = false;
    new_line();
    out_ += json_string(name);
    out_ += ": ";
    key_pending_ = true;
}

void JsonWriter::open(char bracket, bool is_object) {
    // Must run before the push, because the separator and indentation belong to the parent level.
    before_value();
    out_ += bracket;
    levels_.push_back(Level{is_object});
}

void JsonWriter::close(char bracket, bool is_object) {
    // Also refuses to close an object whose last key has no value yet.
    if (levels_.empty() || levels_.back().is_object != is_object || key_pending_)
        fail_invariant("JSON writer: a closing bracket that does not match");
    // Read before the pop, which destroys the level. An empty container then closes on the same
    // line, while any other puts its bracket on a new line at the parent's indentation.
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) new_line();
    out_ += bracket;
}

void JsonWriter::begin_object() { open('{', true); }
void JsonWriter::end_object() { close('}', true); }
void JsonWriter::begin_array() { open('[', false); }
void JsonWriter::end_array() { close(']', false); }

void JsonWriter::string_value(std::string_view text) {
    before_value();
    out_ += json_string(text);
}

void JsonWriter::null_value() {
    before_value();
    out_ += "null";
}

void JsonWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_value(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void JsonWriter::f32_value(float value) {
    before_value();
    out_ += format_f32(value);
}

void JsonWriter::f64_value(double value) {
    before_value();
    out_ += format_f64(value);
}

void write_str_field(JsonWriter& writer, std::string_view key, std::string_view value) {
    writer.key(key);
    writer.string_value(value);
}

// The member is written even when the value is absent, so the key stays in the file.
void write_opt_str_field(JsonWriter& writer, std::string_view key, std::optional<std::string_view> value) {
    writer.key(key);
    if (value)
        writer.string_value(*value);
    else
        writer.null_value();
}

void write_unsigned_field(JsonWriter& writer, std::string_view key, std::uint64_t value) {
    writer.key(key);
    writer.unsigned_value(value);
}

void write_bool_field(JsonWriter& writer, std::string_view key, bool value) {
    writer.key(key);
    writer.bool_value(value);
}

}  // namespace quorvel
