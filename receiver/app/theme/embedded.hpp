#pragma once
// Data built into the windowed program: the two Inter faces, the DejaVu face
// that supplies the glyphs Inter lacks, and the logo picture. The bytes are
// linked in at build time, so the program never depends on files installed
// next to it.

#include <span>

namespace quorvel::app {

std::span<const unsigned char> inter_regular_font();
std::span<const unsigned char> inter_semibold_font();
std::span<const unsigned char> fallback_font();
std::span<const unsigned char> monospace_font();
// 400 x 400 RGB PNG.
std::span<const unsigned char> logo_png();

}  // namespace quorvel::app
