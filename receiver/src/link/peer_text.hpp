#pragma once
// Text that a phone or the network chose (names, error messages, TXT values),
// made safe to print: control characters (C0, DEL and C1, ESC included) are
// written as visible escapes so a peer cannot move the cursor or recolour a
// terminal, bytes that are not UTF-8 are shown as \xNN, and the text is cut
// to a sane number of characters with "…" so one message cannot flood a log
// line or a sentence shown to the user. The result is always valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::link {

inline constexpr std::size_t peer_text_limit = 200;

std::string peer_text(std::string_view text, std::size_t max_chars = peer_text_limit);

}  // namespace quorvel::link
