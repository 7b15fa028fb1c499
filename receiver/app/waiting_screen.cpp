/*
 * Supplies the waiting screen's texts, scaled sizes and pulsing colour as plain functions of the
 * snapshot, the video width and the time.
 */
#include "waiting_screen.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::app {

// The furthest stage wins: a session hides a pending connection, which hides the list of phones.
WaitingTexts waiting_texts(const engine::EngineSnapshot& snapshot) {
    if (snapshot.session) return {"Starting video…", "The first picture is on its way.", false};
    if (snapshot.connecting_to)
        return {fmt::format("Connecting to {}…", *snapshot.connecting_to), "This takes a second or two.", false};
    if (!snapshot.phones.empty())
        return {"Choose a phone", "Pick your phone from the menu at the top to start.", true};
    return {"Waiting for your phone", "Open Quorvel on your phone. Both devices need to be on the same Wi-Fi.", true};
}

WaitingSizes waiting_sizes(float video_width) {
    // Full size from 640 points up, never below 0.55. At 480, s is 0.75, but the text factors stop
    // at 0.8 and 0.85, giving sizes 16 and 11.9.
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
    // One pulse lasts about 2.6 seconds. It starts at 0.45, peaks at 0.9, and the trough is cut
    // off at 0.15.
    const double a = (std::sin(2.4 * t) * 0.5 + 0.5) * 0.9;
    return static_cast<float>(std::clamp(a, 0.15, 0.9));
}

Rgba pulse_colour(double seconds) {
    const float a = pulse_alpha(seconds);
    // Colour is scaled along with alpha: at 0.45 the result is 115, 90, 0, 115.
    const auto channel = [a](float full) { return static_cast<std::uint8_t>(std::lround(full * a)); };
    return Rgba{channel(255), channel(200), 0, channel(255)};
}

}  // namespace quorvel::app
