/*
 * These are the decisions behind a decoder pipeline, kept apart from running it: a codec name
 * selects a table entry, the entry and the available elements select a decoder, and the rotation
 * and mirror become a videoflip direction in the launch description. The remaining functions work
 * out thread count, queue length and timestamps from plain numbers.
 */
#include "media/video/decoder_plan.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "link/peer_text.hpp"

namespace quorvel::media {
namespace {

#ifdef _WIN32
constexpr std::string_view hw_h264 = "d3d11h264dec";
constexpr std::string_view hw_h265 = "d3d11h265dec";
#else
constexpr std::string_view hw_h264 = "vah264dec";
constexpr std::string_view hw_h265 = "vah265dec";
#endif

constexpr std::array<CodecEntry, 2> codecs{{
    {"h264", "video/x-h264", "h264parse", hw_h264, "avdec_h264"},
    {"hevc", "video/x-h265", "h265parse", hw_h265, "avdec_h265"},
}};

}  // namespace

// The match is exact, so "H264" is refused while "h264" is found.
Result<CodecEntry> find_codec(std::string_view codec) {
    for (const CodecEntry& entry : codecs)
        if (entry.codec == codec) return entry;
    return fail("unsupported codec: {}", link::peer_text(codec));
}

// The second member is a message, set only when hardware was wanted but has no factory. The
// software decoder is returned without asking has_factory about it, so its absence shows up later.
DecoderChoice choose_decoder(const CodecEntry& entry, bool hw_decode,
                             const std::function<bool(std::string_view)>& has_factory) {
    if (!hw_decode) return {std::string(entry.software_decoder), std::nullopt};
    if (has_factory(entry.hardware_decoder)) return {std::string(entry.hardware_decoder), std::nullopt};
    return {std::string(entry.software_decoder),
            fmt::format("{} not available, falling back to {}", entry.hardware_decoder,
                        entry.software_decoder)};
}

std::string_view flip_method(std::uint32_t rotation, bool mirror) {
    switch (rotation) {
        case 90: return mirror ? "upper-left-diagonal" : "clockwise";
        case 180: return mirror ? "vertical-flip" : "rotate-180";
        case 270: return mirror ? "upper-right-diagonal" : "counterclockwise";
        // Any rotation other than 90, 180 or 270 counts as upright, including 0 and a value such
        // as 45.
        default: return mirror ? "horizontal-flip" : "none";
    }
}

// Translates flip_method's names for the videoflip property: rotation 90 without mirror gives
// "clockwise" and then "90r". An unknown name leaves the picture unturned.
std::string_view video_direction(std::string_view flip_method) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> directions{{
        {"none", "identity"},
        {"clockwise", "90r"},
        {"rotate-180", "180"},
        {"counterclockwise", "90l"},
        {"horizontal-flip", "horiz"},
        {"vertical-flip", "vert"},
        {"upper-left-diagonal", "ul-lr"},
        {"upper-right-diagonal", "ur-ll"},
    }};
    for (const auto& [method, direction] : directions)
        if (method == flip_method) return direction;
    return "identity";
}

// Scaling adds borders instead of stretching the picture. The appsink hands frames over without
// waiting for the clock and holds at most two, dropping the oldest, so a slow reader gets recent
// pictures.
std::string decoder_description(std::string_view parser, std::string_view decoder,
                                std::string_view flip) {
    return fmt::format(
        "appsrc name=src is-live=true format=time ! {} ! {} ! videoconvert ! videoflip video-direction={} ! "
        "videoscale add-borders=true ! videoconvert ! appsink name=sink sync=false max-buffers=2 "
        "drop=true",
        parser, decoder, video_direction(flip));
}

std::optional<int> decoder_threads(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    constexpr std::uint64_t one_thread_rate = std::uint64_t{1920} * 1080 * 60;
    // 1920x1080 at 60 fps is exactly 124,416,000 pixels a second and still gets one thread;
    // 3840x2160 at 30 fps is 248,832,000 and gets no fixed count. Widening `width` first keeps the
    // product out of 32-bit arithmetic.
    if (std::uint64_t{width} * height * fps <= one_thread_rate) return 1;
    return std::nullopt;
}

std::size_t queue_limit(std::uint32_t fps) {
    // A quarter of a second of frames, but at least 8: 30 fps gives 7 and so 8, while 60 fps gives
    // 15.
    const std::size_t quarter = fps / 4;
    return quarter >= 9 ? quarter : 8;
}

std::string_view flow_name(GstFlowReturn flow) {
    switch (flow) {
        case GST_FLOW_NOT_LINKED: return "NotLinked";
        case GST_FLOW_FLUSHING: return "Flushing";
        case GST_FLOW_EOS: return "Eos";
        case GST_FLOW_NOT_NEGOTIATED: return "NotNegotiated";
        case GST_FLOW_NOT_SUPPORTED: return "NotSupported";
        case GST_FLOW_CUSTOM_ERROR: return "CustomError";
        case GST_FLOW_CUSTOM_ERROR_1: return "CustomError1";
        case GST_FLOW_CUSTOM_ERROR_2: return "CustomError2";
        // GST_FLOW_OK would also land here, so the name makes sense only for a flow that failed.
        default: return "Error";
    }
}

// The first timestamp becomes the base: 5,000,000 gives 0, then 5,033,333 gives 33,333. An earlier
// one, such as 4,900,000, is held at 0 because the unsigned subtraction would wrap. Resetting
// `ts_base` starts a new timeline.
std::uint64_t presentation_offset(std::optional<std::uint64_t>& ts_base, std::uint64_t timestamp_us) {
    if (!ts_base) {
        ts_base = timestamp_us;
        return 0;
    }
    return timestamp_us < *ts_base ? 0 : timestamp_us - *ts_base;
}

std::optional<GstClockTime> presentation_time(std::uint64_t offset_us) {
    // GST_CLOCK_TIME_NONE is the largest value, so a valid time stays below it.
    constexpr std::uint64_t limit = (std::numeric_limits<std::uint64_t>::max() - 1) / 1000;
    // Checked before multiplying, so the change from microseconds to nanoseconds cannot wrap;
    // 33,333 becomes 33,333,000.
    if (offset_us > limit) return std::nullopt;
    return offset_us * 1000;
}

}  // namespace quorvel::media
