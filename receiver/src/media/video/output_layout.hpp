#pragma once
// The sizes and pipeline descriptions of an output, as pure functions.
//
// An output of W x H feeds a 640-pixel-wide RGBA preview, a camera branch
// that never exceeds 1920 x 1080, and an idle screen whose text scales with
// the height. Nothing here touches GStreamer: the descriptions are texts
// that the output and camera builders parse, and every number in them comes
// from these rules, never from outside input.

#include <cstdint>
#include <string>

#include "media/video/output_kind.hpp"

namespace quorvel::media {

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

inline constexpr std::uint32_t preview_width = 640;
inline constexpr std::uint32_t preview_max_rate = 20;

// 640 wide with the output's aspect; at least 2 rows and always even.
FrameSize preview_size(std::uint32_t width, std::uint32_t height);

// The frame size written to the virtual camera: the output size, or
// 1920 x 1080 as soon as either side is larger.
FrameSize camera_size(std::uint32_t width, std::uint32_t height);

// Pixel size of the idle screen's font: a sixteenth of the height, at least 12.
std::uint32_t idle_font_size(std::uint32_t height);

// The output pipeline: appsrc "src", a tee into a keep-alive sink and, with
// `preview`, the preview branch ending in the appsink "preview".
std::string output_description(std::uint32_t width, std::uint32_t height, bool preview = true);

// The camera pipeline: appsrc "src" and the sink part of `kind`; empty for Off.
// A V4l2 kind's sink is the element "v4l2"; its device is set after parsing.
std::string camera_description(const OutputKind& kind, std::uint32_t width, std::uint32_t height);

inline constexpr const char* v4l2_sink_name = "v4l2";
inline constexpr const char* camera_appsink_name = "wincam";

// One frame of the idle screen: black, with the textoverlay "text" and the
// appsink "sink".
std::string idle_description(std::uint32_t width, std::uint32_t height);

inline constexpr const char* idle_text = "Quorvel\nOpen the app on your phone";

}  // namespace quorvel::media
