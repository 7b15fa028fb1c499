/*
 * Works out the frame sizes and writes them into launch texts for the output, camera and idle
 * pipelines. The output and camera texts begin with a live appsrc and use leaky queues, which drop
 * their oldest buffers when full instead of holding up the source. The camera text joins that
 * common head to a sink part chosen by the output kind.
 */
#include "media/video/output_layout.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel::media {

FrameSize preview_size(std::uint32_t width, std::uint32_t height) {
    // In 64 bits: a tall output must not wrap the product.
    std::uint64_t rows = std::uint64_t{height} * preview_width / std::max<std::uint32_t>(width, 1);
    // 1920 x 1080 gives 360 rows; 1366 x 768 gives 359, which the mask below makes 358. A result
    // of 0 or 1 is raised first, as the mask would turn 1 into 0.
    if (rows < 3) rows = 2;
    // The largest even 32-bit value, so the cast below loses nothing.
    rows = std::min<std::uint64_t>(rows, 0xFFFFFFFEu);
    return {preview_width, static_cast<std::uint32_t>(rows) & ~std::uint32_t{1}};
}

FrameSize camera_size(std::uint32_t width, std::uint32_t height) {
    // Both sides are replaced together, whatever the aspect: 1080 x 1920 also becomes 1920 x 1080.
    if (width > 1920 || height > 1080) return {1920, 1080};
    return {width, height};
}

std::uint32_t idle_font_size(std::uint32_t height) { return std::max<std::uint32_t>(12, height / 16); }

std::string output_description(std::uint32_t width, std::uint32_t height, bool with_preview) {
    const FrameSize preview = preview_size(width, height);
    // The rate limit comes before scaling and conversion, so dropped frames cost neither.
    const std::string branch = !with_preview ? std::string() : fmt::format(
        "t. ! queue max-size-buffers=1 leaky=downstream ! videorate drop-only=true max-rate={} ! "
        "videoscale ! videoconvert ! video/x-raw,format=RGBA,width={},height={} ! "
        "appsink name=preview sync=false max-buffers=1 drop=true",
        preview_max_rate, preview.width, preview.height);
    // The fakesink branch stays when there is no preview, so the tee always has somewhere to send
    // its buffers.
    return fmt::format(
        "appsrc name=src is-live=true format=time do-timestamp=true ! tee name=t "
        "t. ! queue max-size-buffers=2 leaky=downstream ! fakesink sync=false {}",
        branch);
}

namespace {

// std::visit needs an overload for each kind, so a new kind without one does not compile.
struct SinkPart {
    std::uint32_t width;
    std::uint32_t height;

    std::string operator()(const output_kind::Off&) const { return {}; }
    std::string operator()(const output_kind::V4l2&) const {
        return fmt::format("v4l2sink name={} sync=false", v4l2_sink_name);
    }
    std::string operator()(const output_kind::Window&) const {
        return "videoconvert ! autovideosink sync=false";
    }
    std::string operator()(const output_kind::WindowsCamera&) const {
        const FrameSize camera = camera_size(width, height);
        return fmt::format(
            "videoscale ! videoconvert ! video/x-raw,format=NV12,width={},height={} ! "
            "appsink name={} sync=false max-buffers=1 drop=true",
            camera.width, camera.height, camera_appsink_name);
    }
};

}  // namespace

std::string camera_description(const OutputKind& kind, std::uint32_t width, std::uint32_t height) {
    const std::string sink = std::visit(SinkPart{width, height}, kind);
    // An empty sink part is how Off asks for no pipeline.
    if (sink.empty()) return {};
    return fmt::format(
        "appsrc name=src is-live=true format=time do-timestamp=true ! "
        "queue max-size-buffers=2 leaky=downstream ! {}",
        sink);
}

std::string idle_description(std::uint32_t width, std::uint32_t height) {
    // The source ends after one frame. With auto-resize off, the overlay keeps the pixel size set
    // by render instead of scaling the font itself.
    return fmt::format(
        "videotestsrc num-buffers=1 pattern=black ! video/x-raw,width={},height={} ! "
        "textoverlay name=text auto-resize=false valignment=center halignment=center "
        "line-alignment=center ! videoconvert ! appsink name=sink",
        width, height);
}

}  // namespace quorvel::media
