#pragma once
// The central panel: banners for problems the user can act on and the
// engine's last error at the top, then the video rectangle with the phone's
// picture and its overlays (or the waiting screen), the lens row under it,
// and the framed bottom strip. Banners push everything below them down.
//
// Which banners show, and their texts, is a plain function of the snapshot.
// Texts carried by the camera status come from this computer, the error
// text may come from the phone: all are drawn as text only.

#include <chrono>
#include <string>
#include <vector>

#include "engine/snapshot.hpp"

namespace quorvel::app {

struct HealthRing;
class Texture;
class WindowControl;

// What the central area reads of the application besides the panels' blocks.
struct PreviewInputs {
    const Texture* picture;  // the preview texture; none before the first frame
    const Texture* logo;     // none when the picture did not decode
    // When the window opened: the waiting screen's pulse runs from here.
    std::chrono::steady_clock::time_point started_at;
    const HealthRing& health;
    // Repaints the lens row's level meter.
    const WindowControl& window;
};

enum class BannerKind { CameraBusy, CameraNotSetUp, MicBlocked };

struct Banner {
    BannerKind kind;
    std::string title;
    std::string text;
    friend bool operator==(const Banner&, const Banner&) = default;
};

// The camera banner (busy or not set up) first, then the microphone's.
std::vector<Banner> preview_banners(const engine::EngineSnapshot& snapshot);

inline constexpr float banner_gap = 10;

}  // namespace quorvel::app
