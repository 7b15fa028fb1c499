/*
 * Writes and reads events as single lines of key=value pairs, such as event=announced name="My
 * phone". Formatting quotes and escapes a value when it could be mistaken for the line's own
 * syntax, and parsing undoes that, walking one shared position through the line. print_event()
 * formats the line and puts it on stdout under a lock, so events from several threads do not mix.
 */
#include "event_line.hpp"

#include <cstdio>
#include <mutex>

namespace quorvel::phone {
namespace {

bool is_plain(std::string_view value) {
    if (value.empty()) return false;
    // Read as unsigned so that UTF-8 bytes from 0x80 up count as plain; as negative chars they
    // would pass the <= 0x20 test.
    for (unsigned char c : value)
        if (c <= 0x20 || c == '"' || c == '\\' || c == '=' || c == 0x7f) return false;
    return true;
}

void append_value(std::string& out, std::string_view value) {
    if (is_plain(value)) {
        out += value;
        return;
    }
    out += '"';
    for (unsigned char c : value) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\x";
                // Two digits in every case: the escape character 0x1b becomes \x1b, from 0x1b >> 4
                // = 1 and 0x1b & 15 = 11.
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one value at `pos`; absent when it is malformed.
std::optional<std::string> read_value(std::string_view line, std::size_t& pos) {
    std::string value;
    if (pos >= line.size() || line[pos] != '"') {
        while (pos < line.size() && line[pos] != ' ') value += line[pos++];
        // An unquoted value may be empty, and pos stays on the space that ended it. After a quoted
        // one, pos is just past the closing quote.
        return value;
    }
    ++pos;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return value;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (pos >= line.size()) return std::nullopt;
        char e = line[pos++];
        switch (e) {
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'x': {
            // Both hex digits must be there: a line that ends after \x4 is malformed.
            if (pos + 2 > line.size()) return std::nullopt;
            int high = hex_digit(line[pos]), low = hex_digit(line[pos + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            value += static_cast<char>(high * 16 + low);
            pos += 2;
            break;
        }
        default: value += e;
        }
    }
    // The line ended before the closing quote.
    return std::nullopt;
}

}  // namespace

std::string Event::get(const std::string& key) const {
    auto found = fields.find(key);
    // A missing field and an empty one look the same to the caller.
    return found == fields.end() ? std::string() : found->second;
}

std::string format_event_line(std::string_view name, const EventFields& fields) {
    std::string line = "event=";
    append_value(line, name);
    for (const auto& [key, value] : fields) {
        line += ' ';
        // Keys are written unescaped, so one with a space or '=' would not parse back.
        line += key;
        line += '=';
        append_value(line, value);
    }
    return line;
}

std::optional<Event> parse_event_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Event event;
    bool first = true;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t equals = line.find('=', pos);
        if (equals == std::string_view::npos) return std::nullopt;
        std::string key(line.substr(pos, equals - pos));
        // Pairs are separated by exactly one space: with two, the second becomes part of the next
        // key and the line is refused.
        if (key.empty() || key.find(' ') != std::string::npos) return std::nullopt;
        pos = equals + 1;
        auto value = read_value(line, pos);
        if (!value) return std::nullopt;
        if (first) {
            if (key != "event") return std::nullopt;
            event.name = std::move(*value);
            first = false;
        } else {
            // When a key repeats, the last value wins. A later "event" key is an ordinary field.
            event.fields[key] = std::move(*value);
        }
        if (pos < line.size()) {
            // Catches text stuck to a closing quote, as in name="a"b.
            if (line[pos] != ' ') return std::nullopt;
            ++pos;
        }
    }
    if (first) return std::nullopt;
    return event;
}

void print_event(std::string_view name, const EventFields& fields) {
    static std::mutex lock;
    std::string line = format_event_line(name, fields);
    // The newline joins the same write, and the flush lets a reader on a pipe see the event at
    // once.
    line += '\n';
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace quorvel::phone
