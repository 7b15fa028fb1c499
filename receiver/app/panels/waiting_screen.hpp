#pragma once
// The screen in the video rectangle while there is no picture: the logo, a
// title and a help line that say what the program waits for, and, while it
// waits for the user or the phone, a softly pulsing dot. Everything scales
// with the rectangle's width between 55 % and 100 %, so a narrow window
// still shows the whole screen. The phone's name is shown as text only.
//
// The case, the sizes and the pulse are plain functions of the snapshot,
// the width and the time since start.

#include <chrono>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/snapshot.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {

class Texture;

struct WaitingTexts {
    std::string title;
    std::string help;
    bool pulse = false;
};

WaitingTexts waiting_texts(const engine::EngineSnapshot& snapshot);

struct WaitingSizes {
    float scale;        // clamp(width / 640, 0.55, 1)
    float logo;         // the logo's side
    float logo_lift;    // how far the logo's centre sits above the rectangle's
    float title_size;
    float help_size;
    float wrap_width;
    float title_drop;   // the title's top below the centre
};

WaitingSizes waiting_sizes(float video_width);

// The dot's opacity `seconds` after start: a slow sine, kept within 0.15..0.9.
float pulse_alpha(double seconds);
// `accent` faded by that opacity (premultiplied).
Rgba pulse_colour(double seconds);

// `logo` is none when the picture did not decode; the pulse runs from `started_at`.
void draw_waiting_screen(ImDrawList* painter, const ImRect& video, const Texture* logo,
                         std::chrono::steady_clock::time_point started_at, const engine::EngineSnapshot& snapshot);

}  // namespace quorvel::app
