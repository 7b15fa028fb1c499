#pragma once
// Decoding one UTF-8 character at a time, strictly: overlong forms,
// surrogates, values above U+10FFFF and cut-off sequences are malformed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

struct Utf8Char {
    char32_t code;
    std::size_t length;  // bytes, 1 to 4
};

// The character at the start of `text`; empty when `text` is empty or starts
// with a malformed sequence.
std::optional<Utf8Char> decode_utf8_char(std::string_view text);

}  // namespace quorvel
