/*
 * Paints a centred column from the logo down, where the bottom edge returned for each text block
 * places what comes below it. The texts and the choice of a pulsing dot come from the snapshot,
 * and the measures from the rectangle's width. Nothing is kept between calls, so the dot moves
 * only if the screen is drawn again and again with the same start time.
 */
#include "panels/waiting_screen.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shell/texture.hpp"
#include "theme/widgets_text.hpp"

namespace quorvel::app {

// The first case that holds wins: a session hides a connection attempt, and an attempt hides the
// list of phones found.
WaitingTexts waiting_texts(const engine::EngineSnapshot& snapshot) {
    if (snapshot.session) return {"Starting video…", "The first picture is on its way.", false};
    if (snapshot.connecting_to)
        return {fmt::format("Connecting to {}…", *snapshot.connecting_to), "This takes a second or two.", false};
    if (!snapshot.phones.empty())
        return {"Choose a phone", "Pick your phone from the menu at the top to start.", true};
    return {"Waiting for your phone", "Open Quorvel on your phone. Both devices need to be on the same Wi-Fi.", true};
}

// At a width of 480 the scale is 0.75: the logo is 63, but the title stops shrinking at 16 and the
// help at 11.9 to stay readable. The wrap width leaves 20 at each side until the 120 minimum takes
// over, below a width of 160.
WaitingSizes waiting_sizes(float video_width) {
    const float s = std::clamp(video_width / 640.0f, 0.55f, 1.0f);
    return WaitingSizes{s,
                        84.0f * s,
                        46.0f * s,
                        std::max(s, 0.8f) * 20.0f,
                        std::max(s, 0.85f) * 14.0f,
                        std::max(video_width - 40.0f, 120.0f),
                        24.0f * s};
}

float pulse_alpha(double seconds) {
    const double t = std::max(seconds, 0.0);
    // The sine is mapped to 0..0.9 and repeats about every 2.6 seconds; the clamp below cuts off
    // its lowest part, so the dot never vanishes. At 0 seconds the result is 0.45.
    const double a = (std::sin(2.4 * t) * 0.5 + 0.5) * 0.9;
    return static_cast<float>(std::clamp(a, 0.15, 0.9));
}

Rgba pulse_colour(double seconds) {
    const float a = pulse_alpha(seconds);
    // Colour and alpha are scaled alike, as premultiplied blending needs: at 0.45 the result is
    // 115, 90, 0 with alpha 115.
    const auto channel = [a](float full) { return static_cast<std::uint8_t>(std::lround(full * a)); };
    return Rgba{channel(255), channel(200), 0, channel(255)};
}

namespace {

// Paints a wrapped block centred on `cx` with its lines left-aligned inside
// it; returns the block's bottom. A text that lays out to nothing is skipped.
float centred_block(ImDrawList* painter, const std::string& text, float size, float wrap, float cx, float top,
                    Rgba colour) {
    const TextLook look{size, colour};
    const ImVec2 block = wrapped_text_size(text, look, wrap);
    // Handing back the unchanged top leaves no hole where the skipped block would have been.
    if (text.empty() || block.y <= 0) return top;
    paint_wrapped_text(painter, ImVec2(cx - block.x / 2, top), text, look, wrap);
    return top + block.y;
}

}  // namespace

void draw_waiting_screen(ImDrawList* painter, const ImRect& video, const Texture* logo,
                         std::chrono::steady_clock::time_point started_at, const engine::EngineSnapshot& snapshot) {
    const WaitingSizes sizes = waiting_sizes(video.GetWidth());
    const ImVec2 centre = video.GetCenter();
    if (logo != nullptr) {
        const float half = sizes.logo / 2, cy = centre.y - sizes.logo_lift;
        painter->AddImageRounded(logo->id(), ImVec2(centre.x - half, cy - half), ImVec2(centre.x + half, cy + half),
                                 ImVec2(0, 0), ImVec2(1, 1), themed(untinted), 20);
    }
    const WaitingTexts texts = waiting_texts(snapshot);
    const float title_bottom = centred_block(painter, texts.title, sizes.title_size, sizes.wrap_width, centre.x,
                                             centre.y + sizes.title_drop, palette::text);
    const float help_bottom = centred_block(painter, texts.help, sizes.help_size, sizes.wrap_width, centre.x,
                                            title_bottom + 8, palette::text_weak);
    if (texts.pulse) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
        painter->AddCircleFilled(ImVec2(centre.x, help_bottom + 18), 4, themed(pulse_colour(seconds)));
    }
}

}  // namespace quorvel::app
