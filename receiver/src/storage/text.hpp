#pragma once
// Small text checks on UTF-8: validity, and trimming of Unicode white space
// (the White_Space property), used where a blank value counts as absent.

#include <string>
#include <string_view>

namespace quorvel {

bool is_valid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space. Text that is not
// valid UTF-8 is trimmed of ASCII white space only.
std::string_view trim_unicode_whitespace(std::string_view text);

inline bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace quorvel
