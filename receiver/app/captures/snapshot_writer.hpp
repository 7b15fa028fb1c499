#pragma once
// The snapshot writer: one processed frame (YUY2) to one JPEG in the
// snapshot folder, on a short worker thread of its own. Baseline JFIF 1.02,
// quality 92, no chroma subsampling, the standard tables.
//
// A snapshot never damages or leaves behind a file: the frame's size is
// checked before anything is created, the picture is written under a
// temporary name of its own in the same folder and only a complete file
// takes the capture name, which it takes exclusively (the next number when
// another file got there first). On any failure nothing of it stays.

#include <expected>
#include <filesystem>
#include <string>

#include "core/clock.hpp"
#include "media/video/preview_slot.hpp"

namespace quorvel::app {

// The saved file, or the system's or the encoder's message.
using SnapshotResult = std::expected<std::filesystem::path, std::string>;

SnapshotResult save_snapshot(const std::filesystem::path& folder, const media::FrameSnapshot& frame,
                             const Clock& clock = system_clock());

// "<system message> (os error <n>)".
std::string os_error_text(int error_number);

}  // namespace quorvel::app
