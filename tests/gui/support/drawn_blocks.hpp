#pragma once
// What a user's eye picks out of a screen, for tests that act on a window by
// what it drew rather than by its layout: solid areas of one colour (a lit
// button, a header bar, a box), found as connected runs of pixels, and the
// shape of the text painted in one colour. A modal dims everything behind
// it, so the palette's exact colours are lit only in the topmost dialog.

#include <cstddef>
#include <optional>
#include <vector>

#include "theme/image.hpp"
#include "theme/palette.hpp"

namespace quorvel::testing {

// The bounding box of one connected area (edges included) and how many of
// its pixels carry the colour.
struct Block {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::size_t pixels = 0;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
    // The share of the box that the colour covers.
    double fill() const { return double(pixels) / double(width() * height()); }
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    friend bool operator==(const Block&, const Block&) = default;
};

// Every area of 4-connected pixels within `tolerance` (per channel) of
// `colour`, inside `within` when given; top to bottom, then left to right.
std::vector<Block> blocks_of(const app::RgbaImage& image, app::Rgba colour, int tolerance = 2,
                             const std::optional<Block>& within = std::nullopt);

// Buttons filled with `fill` (40 points high, caption inside): areas at least
// 30 pixels high and 40 wide that the colour fills for the most part, which
// text of the same colour never does.
std::vector<Block> buttons_of(const app::RgbaImage& image, app::Rgba fill,
                              const std::optional<Block>& within = std::nullopt);

// The primary (accent) buttons lit on the screen; in a row of buttons laid
// out from the right the first one made stands rightmost.
std::vector<Block> primary_buttons(const app::RgbaImage& image);

// The code dialog's "The codes match": its one primary button, rightmost in
// the dialog's bottom row. None while no such button is lit, as while the
// dialog waits for the phone.
std::optional<Block> codes_match_button(const app::RgbaImage& image);

// The tracks of the on/off switches (44 x 24, `accent` when on and
// `track_fill` when off), top to bottom.
std::vector<Block> switch_tracks(const app::RgbaImage& image, const std::optional<Block>& within = std::nullopt);

// The box around every pixel of `colour` inside `within`; none without one.
std::optional<Block> colour_box(const app::RgbaImage& image, app::Rgba colour, const Block& within, int tolerance = 2);

// Whether a modal dialog is up: the main window's ground (the panel fill)
// is dimmed everywhere, so hardly any of it is lit.
bool behind_a_modal(const app::RgbaImage& image);

// The pixels of text painted in `colour`, outside any button of that colour,
// cut to their bounding box: equal for two pictures of the same text in the
// same face and size, wherever each was drawn.
struct TextShape {
    int width = 0, height = 0;
    std::vector<bool> set;  // row by row
    std::size_t count() const;
    friend bool operator==(const TextShape&, const TextShape&) = default;
};
TextShape text_shape(const app::RgbaImage& image, app::Rgba colour);
// Pixels set in one shape and not the other (all of both when their sizes differ).
std::size_t shape_difference(const TextShape& a, const TextShape& b);

}  // namespace quorvel::testing
