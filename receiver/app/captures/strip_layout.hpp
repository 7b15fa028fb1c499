#pragma once
// The arithmetic of the bottom strip, apart from its drawing so that every
// size and text can be checked without a window: where the two sections
// stand, how wide the scene chips and capture tiles are, the Record/Stop
// label, the thumbnail crop, the chips' second line and the rename editor's
// decision at the end of a frame.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "storage/effects.hpp"
#include "storage/scene.hpp"

namespace quorvel::app {

struct StripLayout {
    bool side_by_side = false;
    float capture_width = 0;  // width handed to each section
    float scenes_width = 0;
};

// Side by side from an available width of 1000 on: two halves of
// (w - 24) / 2 around an 11-1-11 point separator; narrower, both sections
// take the whole width, one above the other.
StripLayout strip_layout(float available_width);

// floor((section width - 24) / 4).
float scene_chip_width(float section_width);

struct TileSize {
    float width = 0;
    float height = 0;
};

// floor(clamp((W - 224) / 6, 44, 112)) wide, 1.6 : 1 rounded half away from zero.
TileSize capture_tile_size(float section_width);

// "Record", or "Stop  MM:SS" while recording (minutes not capped).
std::string record_label(std::optional<std::chrono::nanoseconds> elapsed);

// The record dot's opacity: `op` when idle; while recording a pulse between
// 55 % and 100 % of it with a period of one second.
float record_dot_alpha(std::optional<std::chrono::nanoseconds> elapsed, float op);

struct UvRange {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// The centre part of a width x height texture that fills a 1.6 : 1 tile.
UvRange tile_crop(float width, float height);

// "Warm", "Cool", "B&W", "Vivid", "Studio", "Fade", "Original".
std::string_view look_display_name(Look look);
// "1080p · 30 · Original".
std::string scene_summary(const Scene& scene);

// What the rename editor does at the end of a frame. Escape wins over Enter
// or focus loss in the same frame; a name that is blank once trimmed keeps
// the old one.
struct RenameOutcome {
    enum class Kind { Continue, Cancel, KeepOld, Store } kind = Kind::Continue;
    std::string name;  // the trimmed text, for Store
};
RenameOutcome rename_outcome(bool escape_pressed, bool commit, std::string_view text);

}  // namespace quorvel::app
