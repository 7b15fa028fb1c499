#pragma once
// Text as the console program reads it from the terminal and writes it back:
// number reading with the messages users see, splitting a typed line into
// words, lower-casing for name filters, and padding by characters. All of it
// is pure. Text that came from the network goes through `shown` before it
// reaches the terminal, so a phone or any device on the network cannot send
// the terminal control sequences.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quorvel::console {

// Unsigned decimal numbers: an optional single "+", then ASCII digits only.
// Errors: "cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type".
Result<std::uint32_t> parse_u32(std::string_view text);
Result<std::uint64_t> parse_u64(std::string_view text);

// A decimal floating-point number ("2.5", "+1e3", ".5"). Infinities and NaN
// are refused like any malformed text ("invalid float literal"): they have no
// JSON form, so they could never reach the phone as a valid record.
Result<double> parse_finite_f64(std::string_view text);

// The words of a line, split at runs of Unicode white space. Text that is not
// valid UTF-8 must be rejected before (the console skips such lines).
std::vector<std::string_view> split_words(std::string_view line);

// `line` without one final "\n" or "\r\n".
std::string_view drop_line_break(std::string_view line);

// Lower-cased character by character (the simple Unicode mappings).
std::string lower_unicode(std::string_view text);

// The longest line the console takes from standard input, in bytes. Nobody
// types more; a file or a device without line breaks on standard input
// (`< /dev/zero`) would otherwise be read into memory whole.
inline constexpr std::size_t max_typed_line = 64 * 1024;

enum class TypedLine { Read, TooLong, Ended };

// One line of `in` into `line`, without its "\n": Read, or Ended when the
// input ends (or fails) before any byte, or TooLong once more than
// `max_bytes` bytes came without a line break; the rest of that line is left
// unread.
TypedLine read_typed_line(std::istream& in, std::string& line, std::size_t max_bytes = max_typed_line);

// `text` followed by spaces up to `width` characters; longer text is kept whole.
std::string pad_chars(std::string_view text, std::size_t width);

// Network text made safe for the terminal: control characters shown as
// visible escapes, malformed bytes as \xNN, nothing cut.
std::string shown(std::string_view network_text);

}  // namespace quorvel::console
