#pragma once
// The QR-code encoder: text in, the module grid of a standard QR code out
// (model 2, never Micro QR, error correction M, the smallest version that
// holds the text, segment modes and mask chosen by the encoder). Both the
// console's terminal drawing and the window's painter read the same grid.

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quorvel::platform {

struct QrGrid {
    int width = 0;            // modules per side: 17 + 4 x version
    std::vector<bool> dark;   // width x width, row by row

    // Outside the grid counts as light: the quiet zone.
    bool is_dark(int row, int column) const {
        if (row < 0 || column < 0 || row >= width || column >= width) return false;
        return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column)];
    }
};

// Fails when the text is longer than a version-40 symbol holds at level M.
Result<QrGrid> encode_qr(std::string_view text);

}  // namespace quorvel::platform
