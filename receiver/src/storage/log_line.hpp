#pragma once
// The line of one log record, the same in the log file and on standard error:
// "[2025-01-31T14:05:09Z INFO ] message\n" with the time in UTC to the whole
// second and the level padded to five characters. Every line break inside the
// message is followed by four spaces, so a continuation never looks like a
// record of its own; other control characters (which could drive a terminal)
// are written as escapes. Colour codes, when asked for, surround the level and
// the two bracket pieces.

#include <chrono>
#include <string>
#include <string_view>

#include "storage/log_filter.hpp"

namespace quorvel {

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view message,
                            bool colour);

}  // namespace quorvel
