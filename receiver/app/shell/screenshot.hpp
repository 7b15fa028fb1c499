#pragma once
// Reads the frame just drawn back from the framebuffer, for the screenshot
// checks of the tests (a window is judged by looking at it).

#include "theme/image.hpp"

namespace quorvel::app {

// The bound framebuffer's back buffer, top row first, alpha forced to 255.
RgbaImage read_framebuffer(int width, int height);

}  // namespace quorvel::app
