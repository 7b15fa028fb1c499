#pragma once
// The open-source notices built into the program, one text gathered at build
// time, and its lines. The lines are views into that text: it is split once
// per process, at the first use, and never copied.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvel::app {

// UTF-8, newline-terminated lines, no carriage returns.
std::string_view notices_text();

// `text` cut at each "\n" (a "\r" before it is not part of the line); the
// final newline starts no extra line.
std::vector<std::string_view> split_lines(std::string_view text);

// notices_text()'s lines, built by the first caller of any thread; the same
// list for every later call.
const std::vector<std::string_view>& notice_lines();

struct RowRange {
    std::size_t first = 0;
    std::size_t end = 0;  // one past the last
    friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The rows of `count` fixed-height rows of `pitch` points that a view from
// `top` to `bottom` (from the content's top) shows, with one row to spare,
// kept within the list while keeping its length.
RowRange visible_rows(float top, float bottom, float pitch, std::size_t count);

}  // namespace quorvel::app
