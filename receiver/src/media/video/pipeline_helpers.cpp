/*
 * Turns pipeline descriptions and GStreamer failures into the receiver's own values: text into
 * caps or an owned pipeline, GLib errors and bus messages into an Error or plain text.
 * parse_pipeline hands its raw results straight to glib_error_text, which takes ownership of both.
 * state_change_error and drain_bus_errors both take messages off the bus, so an error that one of
 * them has returned is gone for the other.
 */
#include "media/video/pipeline_helpers.hpp"

#include <fmt/format.h>

namespace quorvel::media {

std::string caps_yuy2_text(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> fps) {
    std::string text = fmt::format("video/x-raw,format=YUY2,width={},height={},pixel-aspect-ratio=1/1", width, height);
    if (fps) text += fmt::format(",framerate={}/1", *fps);
    return text;
}

Result<GstCapsPtr> caps_yuy2(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> fps) {
    std::string text = caps_yuy2_text(width, height, fps);
    GstCapsPtr caps(gst_caps_from_string(text.c_str()));
    if (!caps) return fail("bad caps: {}", text);
    return caps;
}

Result<GstPipelinePtr> glib_error_text(GstElement* element, GError* error, std::string_view description) {
    // A freshly parsed element carries a floating reference; sinking it first makes it ours, so
    // the smart pointer releases it on the error path too.
    if (element != nullptr) gst_object_ref_sink(element);
    GstPipelinePtr owned(element);
    GErrorPtr owned_error(error);
    if (owned_error) {
        const char* message = owned_error->message != nullptr ? owned_error->message : "";
        return fail(Error(message).wrap(fmt::format("building pipeline: {}", description)));
    }
    if (!owned) return fail(Error("no element").wrap(fmt::format("building pipeline: {}", description)));
    return owned;
}

Result<GstPipelinePtr> parse_pipeline(std::string_view description) {
    // GStreamer needs a null-terminated string, which a string_view does not promise.
    std::string text(description);
    GError* error = nullptr;
    GstElement* element =
        gst_parse_launch_full(text.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    return glib_error_text(element, error, description);
}

// Call it before the pipeline is set to NULL: by default a GstPipeline then flushes its bus, and
// the reason goes with it.
Error state_change_error(GstElement* pipeline) {
    Error refused("Element failed to change its state");
    GstBusPtr bus(gst_element_get_bus(pipeline));
    if (!bus) return refused;
    GstMessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!message) return refused;
    GError* raw_error = nullptr;
    gst_message_parse_error(message.get(), &raw_error, nullptr);
    GErrorPtr error(raw_error);
    if (!error || error->message == nullptr || *error->message == '\0') return refused;
    return Error(error->message).wrap(refused.message());
}

std::optional<std::string> drain_bus_errors(GstBus* bus) {
    while (true) {
        GstMessagePtr message(gst_bus_pop(bus));
        if (!message) return std::nullopt;
        if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_ERROR) continue;
        GError* raw_error = nullptr;
        gchar* raw_debug = nullptr;
        gst_message_parse_error(message.get(), &raw_error, &raw_debug);
        GErrorPtr error(raw_error);
        GCharPtr debug(raw_debug);
        // An error without text still gives a string, perhaps an empty one, so the caller can tell
        // it from an empty bus.
        std::string text = error && error->message ? error->message : "";
        if (debug && *debug) text = fmt::format("{} ({})", text, debug.get());
        return text;
    }
}

}  // namespace quorvel::media
