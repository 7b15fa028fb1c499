#pragma once
// The decisions behind a decoder pipeline, as pure functions: which codec
// texts are accepted and with which elements, which decoder is used when
// hardware decoding is asked for, how the picture is turned and mirrored,
// how long the input queue may grow, and how phone time stamps become
// presentation times. The decoder builder only carries these out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "core/error.hpp"

namespace quorvel::media {

struct CodecEntry {
    std::string_view codec;       // as the phone names it
    std::string_view media_type;  // caps media type of the access units
    std::string_view parser;
    std::string_view hardware_decoder;
    std::string_view software_decoder;
};

// Exactly "h264" or "hevc" (case-sensitive); else "unsupported codec: {}".
Result<CodecEntry> find_codec(std::string_view codec);

struct DecoderChoice {
    std::string element;
    std::optional<std::string> warning;  // the fallback message, when there is one
};

// The hardware decoder when it is wanted and `has_factory` finds it; the
// software decoder otherwise, with a warning when the hardware one was wanted.
DecoderChoice choose_decoder(const CodecEntry& entry, bool hw_decode,
                             const std::function<bool(std::string_view)>& has_factory);

// The videoflip method for a rotation in degrees and a mirror flag.
std::string_view flip_method(std::uint32_t rotation, bool mirror);

// The same choice as a videoflip "video-direction" value. The element's older
// "method" property is ignored by the GStreamer this runs on, so the
// description sets the direction instead.
std::string_view video_direction(std::string_view flip_method);

// `flip` is a flip method; it is written as its video direction.
std::string decoder_description(std::string_view parser, std::string_view decoder,
                                std::string_view flip);

// Worker threads for the software decoder: one for streams up to 1920 x 1080
// at 60 frames a second, the decoder's own choice (none) above that. A live
// stream is decoded slice by slice on every thread the decoder starts, which
// wakes each of them for every frame; one thread decodes such a stream many
// times faster than it comes, and the wake-ups cost more than they save.
std::optional<int> decoder_threads(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

// Access units the session may let queue in the appsrc before it skips ahead.
std::size_t queue_limit(std::uint32_t fps);

// The name of a refused push's flow result: "NotLinked" ... "CustomError2".
std::string_view flow_name(GstFlowReturn flow);

// Offset of a phone time stamp from the first one in µs; 0 for the first
// frame and for frames stamped earlier than it.
std::uint64_t presentation_offset(std::optional<std::uint64_t>& ts_base, std::uint64_t timestamp_us);

// The offset as a GStreamer time; none when it does not fit the clock.
std::optional<GstClockTime> presentation_time(std::uint64_t offset_us);

}  // namespace quorvel::media
