/*
 * Finds areas of one colour by flood fill and tells buttons, switch tracks and text apart by their
 * size and coverage. Apart from the modal check, which counts single pixels, the searches rest on
 * blocks_of and its boxes with inclusive edges. text_shape uses the button test in reverse, to
 * leave buttons out of the text. Nothing is kept between calls.
 */
#include "drawn_blocks.hpp"

#include <algorithm>
#include <cstdlib>

namespace quorvel::testing {
namespace {

// A pixel is four bytes and the fourth is ignored, so alpha does not affect a match. With a
// tolerance of 2, a channel of 100 accepts 98 to 102.
bool close_to(const app::RgbaImage& image, std::size_t index, app::Rgba colour, int tolerance) {
    const std::uint8_t* p = &image.pixels[index * 4];
    return std::abs(p[0] - colour.r) <= tolerance && std::abs(p[1] - colour.g) <= tolerance &&
           std::abs(p[2] - colour.b) <= tolerance;
}

}  // namespace

std::vector<Block> blocks_of(const app::RgbaImage& image, app::Rgba colour, int tolerance,
                             const std::optional<Block>& within) {
    // The search area is clipped to the image: in one 800 wide, -5 to 900 becomes 0 to 799. An
    // area wholly outside leaves a start beyond its end, so the loops find nothing.
    const int x0 = within ? std::max(0, within->left) : 0;
    const int y0 = within ? std::max(0, within->top) : 0;
    const int x1 = within ? std::min(image.width - 1, within->right) : image.width - 1;
    const int y1 = within ? std::min(image.height - 1, within->bottom) : image.height - 1;
    const auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * image.width + x; };
    std::vector<bool> seen(static_cast<std::size_t>(image.width) * image.height, false);
    std::vector<Block> blocks;
    std::vector<std::pair<int, int>> todo;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (seen[index(x, y)] || !close_to(image, index(x, y), colour, tolerance)) continue;
            Block block{x, y, x, y, 0};
            seen[index(x, y)] = true;
            todo.assign(1, {x, y});
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                ++block.pixels;
                block.left = std::min(block.left, px);
                block.right = std::max(block.right, px);
                block.top = std::min(block.top, py);
                block.bottom = std::max(block.bottom, py);
                for (const auto& [nx, ny] : {std::pair{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}}) {
                    if (nx < x0 || nx > x1 || ny < y0 || ny > y1 || seen[index(nx, ny)]) continue;
                    if (!close_to(image, index(nx, ny), colour, tolerance)) continue;
                    // Marked when pushed, not when popped, so a pixel reached from two neighbours
                    // enters the stack once and is counted once.
                    seen[index(nx, ny)] = true;
                    todo.emplace_back(nx, ny);
                }
            }
            blocks.push_back(block);
        }
    return blocks;
}

std::vector<Block> buttons_of(const app::RgbaImage& image, app::Rgba fill, const std::optional<Block>& within) {
    std::vector<Block> buttons;
    // The caption leaves holes in the fill: a 100 x 40 button has 4000 pixels and needs more than
    // 2400 of them in the colour. A button cut by the search area is measured as cut.
    for (const Block& block : blocks_of(image, fill, 2, within))
        if (block.height() >= 30 && block.width() >= 40 && block.fill() > 0.6) buttons.push_back(block);
    return buttons;
}

std::vector<Block> primary_buttons(const app::RgbaImage& image) { return buttons_of(image, app::palette::accent); }

std::optional<Block> codes_match_button(const app::RgbaImage& image) {
    const auto buttons = primary_buttons(image);
    // The lower edge decides and the right edge only breaks ties: of (bottom 500, right 300),
    // (500, 420) and (460, 600), the second wins.
    const auto lowest_rightmost = std::max_element(buttons.begin(), buttons.end(), [](const Block& a, const Block& b) {
        return a.bottom != b.bottom ? a.bottom < b.bottom : a.right < b.right;
    });
    if (lowest_rightmost == buttons.end()) return std::nullopt;
    return *lowest_rightmost;
}

std::vector<Block> switch_tracks(const app::RgbaImage& image, const std::optional<Block>& within) {
    std::vector<Block> tracks;
    for (const app::Rgba colour : {app::palette::accent, app::palette::track_fill})
        for (const Block& block : blocks_of(image, colour, 2, within))
            if (std::abs(block.width() - 44) <= 2 && std::abs(block.height() - 24) <= 2) tracks.push_back(block);
    // The colours are searched one after the other, so without the sort every switch that is on
    // would come before those that are off.
    std::sort(tracks.begin(), tracks.end(), [](const Block& a, const Block& b) { return a.top < b.top; });
    return tracks;
}

std::optional<Block> colour_box(const app::RgbaImage& image, app::Rgba colour, const Block& within, int tolerance) {
    std::optional<Block> box;
    for (const Block& block : blocks_of(image, colour, tolerance, within)) {
        if (!box) {
            box = block;
            continue;
        }
        box->left = std::min(box->left, block.left);
        box->top = std::min(box->top, block.top);
        box->right = std::max(box->right, block.right);
        box->bottom = std::max(box->bottom, block.bottom);
        // The areas share no pixel, so the sum is exact and fill() gives the share of the joined
        // box.
        box->pixels += block.pixels;
    }
    return box;
}

bool behind_a_modal(const app::RgbaImage& image) {
    const std::size_t all = static_cast<std::size_t>(image.width) * image.height;
    std::size_t ground = 0;
    for (std::size_t i = 0; i < all; ++i) ground += close_to(image, i, app::palette::panel_fill, 0);
    // True below one percent: of the 480000 pixels in 800 x 600, fewer than 4800 may match
    // exactly. An empty image gives 0 < 0, hence false.
    return ground * 100 < all;
}

std::size_t TextShape::count() const { return static_cast<std::size_t>(std::count(set.begin(), set.end(), true)); }

TextShape text_shape(const app::RgbaImage& image, app::Rgba colour) {
    const auto buttons = buttons_of(image, colour);
    std::vector<Block> glyphs;
    // Both searches use tolerance 2 over the whole image, so a button comes back as an identical
    // block and equality can drop it.
    for (const Block& block : blocks_of(image, colour))
        if (std::none_of(buttons.begin(), buttons.end(), [&](const Block& b) { return b == block; }))
            glyphs.push_back(block);
    if (glyphs.empty()) return {};
    Block box = glyphs.front();
    for (const Block& g : glyphs) {
        box.left = std::min(box.left, g.left);
        box.top = std::min(box.top, g.top);
        box.right = std::max(box.right, g.right);
        box.bottom = std::max(box.bottom, g.bottom);
    }
    TextShape shape{box.width(), box.height(), {}};
    // Entries are relative to the box, which removes the position: with the box at (100, 50) and
    // 30 wide, pixel (104, 52) is entry 2 * 30 + 4 = 64.
    shape.set.assign(static_cast<std::size_t>(shape.width) * shape.height, false);
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x) {
            // The joined box may also span a button, so a pixel counts only inside the box of some
            // glyph.
            const bool in_glyph = std::any_of(glyphs.begin(), glyphs.end(), [&](const Block& g) { return g.contains(x, y); });
            if (in_glyph && close_to(image, static_cast<std::size_t>(y) * image.width + x, colour, 2))
                shape.set[static_cast<std::size_t>(y - box.top) * shape.width + (x - box.left)] = true;
        }
    return shape;
}

std::size_t shape_difference(const TextShape& a, const TextShape& b) {
    // Shapes of different sizes have no common grid, so 40 and 55 set pixels differ by 95.
    if (a.width != b.width || a.height != b.height) return a.count() + b.count();
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.set.size(); ++i) differ += a.set[i] != b.set[i];
    return differ;
}

}  // namespace quorvel::testing
