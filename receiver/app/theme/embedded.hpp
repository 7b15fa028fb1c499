#pragma once
// Data built into the windowed program: the two Inter faces, the DejaVu face
// that supplies the glyphs Inter lacks, and the logo picture. The bytes are
// linked in at build time, so the program never depends on files installed
// next to it.

#include <optional>
#include <span>

#include "theme/image.hpp"

namespace quorvel::app {

std::span<const unsigned char> inter_regular_font();
std::span<const unsigned char> inter_semibold_font();
std::span<const unsigned char> fallback_font();
std::span<const unsigned char> monospace_font();
// 400 x 400 RGB PNG.
std::span<const unsigned char> logo_png();
// The logo decoded once for the process, shared by the window's icon, the
// top bar and the tray's icon; none when it does not decode. The first call
// of either starts the decoding on a thread of its own; logo_picture waits
// for it.
void start_logo_decode();
const std::optional<RgbaImage>& logo_picture();

}  // namespace quorvel::app
