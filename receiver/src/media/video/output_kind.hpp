#pragma once
// Where the camera pipeline of an output sends its video.
//
// `Off` builds no camera pipeline at all; `WindowsCamera` converts frames to
// NV12 and hands them to the shared-memory frame feed; `Window` shows them in
// a window of their own; `V4l2` writes them to a video device whose path
// comes from the user and is therefore only ever set as an element property.

#include <string>
#include <variant>

namespace quorvel::media {

namespace output_kind {
struct Off {};
struct V4l2 {
    std::string device;
};
struct Window {};
struct WindowsCamera {};
}  // namespace output_kind

using OutputKind =
    std::variant<output_kind::Off, output_kind::V4l2, output_kind::Window, output_kind::WindowsCamera>;

}  // namespace quorvel::media
