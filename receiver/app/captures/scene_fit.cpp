/*
 * Turns a saved scene into one control message, settling the camera first because that camera's
 * formats, zoom range and feature list decide most of the later fields. Codec and bitrate are
 * checked against the phone-wide capabilities instead. The size is chosen before the frame rate,
 * since each format carries its own list of rates. Where the phone lists no restriction, the
 * scene's own value goes through.
 */
#include "captures/scene_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel::app {

namespace {

// Subtracts the smaller from the larger, as unsigned subtraction would wrap: 1280 and 1920 give
// 640 in either order.
std::uint64_t abs_diff(std::uint32_t a, std::uint32_t b) {
    return a > b ? std::uint64_t{a} - b : std::uint64_t{b} - a;
}

bool has(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The first camera matching both position and lens wins. The result refers into `capabilities` or
// to `current`, so both must outlive its use.
const link::Camera& chosen_camera(const Scene& scene, const link::Capabilities& capabilities,
                                  const link::Camera& current) {
    for (const auto& camera : capabilities.cameras)
        if (camera.position == scene.position && camera.lens == scene.lens) return camera;
    return current;
}

}  // namespace

link::Control fit_scene(const Scene& scene, const link::Capabilities& capabilities, const link::State& state,
                        const link::Camera& current) {
    const link::Camera& camera = chosen_camera(scene, capabilities, current);
    link::Control control;
    control.camera = camera.id;

    std::uint32_t width = scene.width, height = scene.height, fps = scene.fps;
    if (!camera.formats.empty()) {
        const link::Format* best = nullptr;
        std::uint64_t best_distance = 0;
        int best_unlisted = 0;
        for (const auto& format : camera.formats) {
            // Worked example: for a 1920x1080 scene, 1280x720 scores 640 + 360 = 1000 and
            // 1920x1440 scores 360, so the latter wins.
            const std::uint64_t distance = abs_diff(format.width, scene.width) + abs_diff(format.height, scene.height);
            const int unlisted = std::find(format.fps.begin(), format.fps.end(), scene.fps) == format.fps.end();
            // Listing the scene's rate only breaks ties between equally near sizes; on a full tie
            // the earlier format stays.
            if (!best || distance < best_distance || (distance == best_distance && unlisted < best_unlisted)) {
                best = &format;
                best_distance = distance;
                best_unlisted = unlisted;
            }
        }
        width = best->width;
        height = best->height;
        // A format without rates keeps the scene's. Otherwise the nearest wins and a tie keeps the
        // earlier: 45 against 24, 30, 60 gives 30.
        if (!best->fps.empty()) {
            fps = best->fps.front();
            for (std::uint32_t rate : best->fps)
                if (abs_diff(rate, scene.fps) < abs_diff(fps, scene.fps)) fps = rate;
        }
    }
    control.width = width;
    control.height = height;
    control.fps = fps;

    control.codec = capabilities.codecs.empty() || has(capabilities.codecs, scene.codec) ? scene.codec : state.codec;

    control.bitrate = scene.bitrate;
    // std::clamp is undefined when min exceeds max, hence the check before the call.
    if (const auto& range = capabilities.bitrate; range && range->min <= range->max)
        control.bitrate = std::clamp(scene.bitrate, range->min, range->max);

    if (const auto& range = camera.zoom;
        range && std::isfinite(range->min) && std::isfinite(range->max) && range->min <= range->max &&
        std::isfinite(scene.zoom))
        control.zoom = std::clamp(scene.zoom, range->min, range->max);

    // A feature the camera doesn't list leaves its field unset in the message.
    if (has(camera.features, "torch")) control.torch = scene.torch;
    if (has(camera.features, "stabilization")) control.stabilization = scene.stabilization;
    control.mirror = scene.mirror;
    return control;
}

}  // namespace quorvel::app
