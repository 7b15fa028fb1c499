/*
 * Turns a link into a grid of modules and paints it. draw_qr gets the grid from the cache,
 * reserves the square in the layout and fills it on the window's draw list. The cache looks the
 * link up by its hash and runs the encoder only on a miss.
 */
#include "screens/qr_painter.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "core/invariant.hpp"
#include "theme/accessibility.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {
namespace {

constexpr Rgba qr_light = rgb(255, 255, 255);
constexpr Rgba qr_dark = rgb(11, 11, 12);
constexpr float qr_rounding = 14.0f;
constexpr float quiet_modules = 2.5f;
constexpr float module_overlap = 0.6f;

}  // namespace

QrCache::QrCache(Encoder encoder) : encoder_(std::move(encoder)) {}

QrCache::Key QrCache::key_of(std::string_view link) {
    Key key{};
    // SHA256 writes 32 bytes, exactly the size of Key.
    SHA256(reinterpret_cast<const unsigned char*>(link.data()), link.size(), key.data());
    return key;
}

platform::QrGrid QrCache::modules(std::string_view link) {
    const Key key = key_of(link);
    {
        auto entries = entries_.lock();
        const auto hit =
            std::find_if(entries->begin(), entries->end(), [&](const Entry& e) { return e.key == key; });
        if (hit != entries->end()) return hit->grid;
        // Encoding happens under the lock, so when two threads ask for the same new link, the
        // second waits and then finds the entry.
        auto encoded = encoder_(link);
        if (encoded) {
            // The entry gets a copy because the grid is also returned. With a capacity of 4, a
            // fifth link drops the first one.
            entries->push_back(Entry{key, *encoded});
            if (entries->size() > capacity) entries->pop_front();
            return std::move(*encoded);
        }
    }
    // Failed outside the lock: the entries are untouched, so it is not left poisoned.
    fail_invariant("the link fits in a QR code");
}

bool QrCache::holds(std::string_view link) {
    const Key key = key_of(link);
    auto entries = entries_.lock();
    return std::any_of(entries->begin(), entries->end(), [&](const Entry& e) { return e.key == key; });
}

std::size_t QrCache::size() { return entries_.lock()->size(); }

QrCache& qr_cache() {
    static QrCache cache;
    return cache;
}

// For a size of 250 and a width of 45 modules, m is 250 / (45 + 5) = 5 points.
float qr_module_size(float size, int width) { return size / (static_cast<float>(width) + 2.0f * quiet_modules); }

void paint_qr(ImDrawList* list, ImVec2 min, float size, const platform::QrGrid& grid) {
    list->AddRectFilled(min, ImVec2(min.x + size, min.y + size), to_imgui(qr_light), qr_rounding);
    const float m = qr_module_size(size, grid.width);
    // With m at 5 the modules start 12.5 points in and end at 12.5 + 45 * 5 = 237.5. The overlap
    // adds 0.6 to that, which still leaves the quiet zone almost whole.
    const float left = min.x + quiet_modules * m;
    const float top = min.y + quiet_modules * m;
    const ImU32 dark = to_imgui(qr_dark);
    for (int r = 0; r < grid.width; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            if (!grid.is_dark(r, c)) continue;
            const ImVec2 corner(left + static_cast<float>(c) * m, top + static_cast<float>(r) * m);
            list->AddRectFilled(corner, ImVec2(corner.x + m + module_overlap, corner.y + m + module_overlap), dark);
        }
    }
}

void draw_qr(std::string_view link, float size) { draw_qr(qr_cache(), link, size); }

void draw_qr(QrCache& cache, std::string_view link, float size) {
    // The grid is copied out under the cache's lock; painting holds no lock.
    const platform::QrGrid grid = cache.modules(link);
    // Read before the Dummy below, which moves the cursor past the square.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // A plain layout item: hover is reported, clicks and drags are not taken.
    ImGui::Dummy(ImVec2(size, size));
    // Named for what it is, never for the link it holds.
    describe(ImGui::GetID("qr-code"), Role::Image, "QR code");
    paint_qr(ImGui::GetWindowDrawList(), min, size, grid);
}

}  // namespace quorvel::app
