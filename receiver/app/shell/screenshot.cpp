/*
 * Copies the back buffer into an image, then flips and fills it on the CPU; it has to run before
 * the buffers are swapped, which leaves the back buffer undefined.
 */
#include "shell/screenshot.hpp"

#include <algorithm>

#include <GL/gl.h>

namespace quorvel::app {

RgbaImage read_framebuffer(int width, int height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    // OpenGL's rows start at the bottom.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // With an odd height the middle row stays put: for 5 rows, 0 swaps with 4 and 1 with 3.
    for (int y = 0; y < height / 2; ++y)
        std::swap_ranges(image.pixels.begin() + y * row, image.pixels.begin() + (y + 1) * row,
                         image.pixels.begin() + (height - 1 - y) * row);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    return image;
}

}  // namespace quorvel::app
