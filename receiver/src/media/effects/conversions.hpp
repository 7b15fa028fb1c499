#pragma once
// Pixel routines on the receiver's own frames: packed YUY2 (each pixel pair
// stored as Y0, U, Y1, V; BT.601 limited range; rows of width x 2 bytes with
// no gap between rows).
//
// Both are pure, allocate their result once and never fail on odd input:
// whatever they cannot convert they leave black, and they never read past the
// end of the data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::media {

// Rounds to the nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
// For the bounded values of pixel arithmetic (|x| < 2^31).
inline int round_half_away(float x) {
    int whole = static_cast<int>(x);  // toward zero
    float rest = x - static_cast<float>(whole);  // exact: the fraction of x
    return whole + static_cast<int>(rest >= 0.5f) - static_cast<int>(rest <= -0.5f);
}

// width x height RGBA pixels (A = 255); both pixels of a pair share its U and
// V. A pixel whose 4-byte group is not wholly inside `data` is (0, 0, 0, 255).
std::vector<std::uint8_t> yuy2_to_rgba(std::span<const std::uint8_t> data, std::size_t width,
                                       std::size_t height);

// The same pixels as RGB, three bytes each; (0, 0, 0) where yuy2_to_rgba gives black.
std::vector<std::uint8_t> yuy2_to_rgb(std::span<const std::uint8_t> data, std::size_t width, std::size_t height);

// A dst_width x dst_height YUY2 frame picked by nearest neighbour, whole pixel
// pairs at a time. Black (16, 128, ...) where nothing is copied, and entirely
// black when the source is narrower than one pair, empty or shorter than its size.
std::vector<std::uint8_t> scale_yuy2(std::span<const std::uint8_t> data, std::size_t src_width,
                                     std::size_t src_height, std::size_t dst_width,
                                     std::size_t dst_height);

}  // namespace quorvel::media
