/*
 * Builds the finished text of one log record. The time and level become a fixed prefix, with or
 * without colour codes, and the message is then copied behind it byte by byte, with control
 * characters escaped on the way. Nothing is kept between calls.
 */
#include "storage/log_line.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quorvel {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view dim = "\x1b[2m";

std::string_view level_colour(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "\x1b[31m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Debug: return "\x1b[34m";
    default: return "\x1b[35m";
    }
}

void append_message(std::string& out, std::string_view message) {
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        if (byte == '\n') {
            out += "\n    ";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else if (byte == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
            // The C1 controls U+0080 to U+009F.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(message[i + 1]));
            // The second byte is already part of the escape; copying it too would leave a stray
            // continuation byte.
            ++i;
        } else {
            out += message[i];
        }
    }
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view message,
                            bool colour) {
    // Flooring first fixes the rounding: 09.9 seconds is stamped 09, never 10.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    const std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                                          utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    const std::string label = fmt::format("{:<5}", log_level_label(level));

    std::string out;
    // Only a size hint: the plain prefix and newline take 30 bytes, the coloured ones 55, and
    // escapes add more, so the string may still grow.
    out.reserve(message.size() + 40);
    if (colour)
        out += fmt::format("{}[{}{} {}{}{}{}] {}", dim, reset, stamp, level_colour(level), label, reset, dim, reset);
    else
        out += fmt::format("[{} {}] ", stamp, label);
    append_message(out, message);
    out += '\n';
    return out;
}

}  // namespace quorvel
