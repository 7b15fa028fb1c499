#pragma once
// Helpers every pipeline of the media pipeline shares: the raw-video caps of
// the receiver's frames, the errors a failed pipeline description and a
// refused state change become, and the draining of a bus for its first error.
//
// All three work only on their arguments; a bus is drained by one thread at a
// time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "media/gst_ptr.hpp"

namespace quorvel::media {

// "video/x-raw,format=YUY2,width=W,height=H,pixel-aspect-ratio=1/1", with
// ",framerate=F/1" appended when a rate is given.
std::string caps_yuy2_text(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> fps);

// The caps of caps_yuy2_text; "bad caps: {text}" when GStreamer cannot parse them.
Result<GstCapsPtr> caps_yuy2(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> fps);

// Takes over what a pipeline parse returned. With an error set (a partly built
// element is then released) the result is "building pipeline: {description}"
// caused by the GLib message; otherwise the element, owned as a pipeline.
Result<GstPipelinePtr> glib_error_text(GstElement* element, GError* error, std::string_view description);

// Parses a textual pipeline description, reporting failure as glib_error_text does.
Result<GstPipelinePtr> parse_pipeline(std::string_view description);

// The error of a state change the pipeline refused: "Element failed to change
// its state", caused by the text of the first error the pipeline posted on its
// bus (the element's own reason, without its debug details) when it posted
// one. Messages before that error are dropped.
Error state_change_error(GstElement* pipeline);

// Pops messages without waiting and returns the text of the first ERROR,
// "message (debug)" when it carries debug information; other messages before
// it are dropped, messages after it stay on the bus. Nothing when the bus is
// empty.
std::optional<std::string> drain_bus_errors(GstBus* bus);

}  // namespace quorvel::media
