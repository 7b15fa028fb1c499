#pragma once
// Links painted as QR codes. The screens draw a link on every frame in which
// its picture shows, so the encoded symbols sit in a small cache: a link is
// encoded once, and later frames copy its module grid and paint it as one
// filled rectangle per dark module.
//
// The pairing link carries a secret, so nothing here keeps the text itself:
// a cache entry is keyed by the SHA-256 of the link, and the caller's text
// lives no longer than the frame that draws it. Nor does the link go into a
// log, a tooltip or an item identity.
//
// The cache holds at most four entries and lets them go oldest first,
// whether or not they were used since (a hit does not move an entry).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include <imgui.h>

#include "core/error.hpp"
#include "core/mutex.hpp"
#include "platform/qr_encoder.hpp"

namespace quorvel::app {

class QrCache {
public:
    using Encoder = std::function<Result<platform::QrGrid>(std::string_view)>;
    static constexpr std::size_t capacity = 4;

    explicit QrCache(Encoder encoder = platform::encode_qr);

    // A copy of the link's modules, encoded on a miss. The encoder's refusal
    // (a link too long for any version) is a broken internal rule: every link
    // the screens draw is short by construction.
    platform::QrGrid modules(std::string_view link);

    // Whether the link's symbol is cached (for tests and checks).
    bool holds(std::string_view link);
    std::size_t size();

private:
    using Key = std::array<std::uint8_t, 32>;
    struct Entry {
        Key key;
        platform::QrGrid grid;
    };
    static Key key_of(std::string_view link);

    Encoder encoder_;
    Mutex<std::deque<Entry>> entries_;
};

// The program's one cache, alive as long as the process.
QrCache& qr_cache();

// Where painting puts the modules inside a square of side `size`: m =
// size / (width + 5), so the quiet zone is 2.5 modules on every side.
float qr_module_size(float size, int width);

// Paints `grid` into the square at `min` with side `size`: white rounded
// (radius 14) background, then each dark module m + 0.6 points wide (the
// overlap hides hairlines between neighbours) in near-black.
void paint_qr(ImDrawList* list, ImVec2 min, float size, const platform::QrGrid& grid);

// Takes a size x size area at the layout's cursor (it reacts to hovering
// only), describes it to assistive tools as an image named "QR code", and
// paints the link there. On the user-interface thread only.
void draw_qr(std::string_view link, float size);
void draw_qr(QrCache& cache, std::string_view link, float size);

}  // namespace quorvel::app
