/*
 * Builds the video output and starts or stops the virtual camera feeding from it. Both paths first
 * turn the user's stop flag and the camera registration into a status and a pipeline kind. A full
 * set-up empties the output slot, checks the size, creates the output, then repeats the camera
 * step until the stop flag it acted on is still the current one, and only then publishes. A
 * running output has just its camera pipeline replaced.
 */
#include "engine/output_setup.hpp"

#include "engine/camera_state.hpp"
#include "media/video/camera_output.hpp"
#include "media/video/output_sink.hpp"
#include "storage/settings.hpp"

namespace quorvel::engine {

// A stopped camera is not registered at all. A failed registration still yields a usable choice,
// with its error in the status.
CameraChoice choose_camera(bool stopped, const Engine& engine) {
    if (stopped) return {camera_status::Stopped{}, media::output_kind::Off{}};
    auto registered = engine.seams().register_camera();
    if (!registered) return {camera_status::NotSetUp{registered.error().full()}, media::output_kind::Off{}};
    return {camera_status::Ready{camera_name}, *engine.seams().camera_kind};
}

VirtualCameraStatus restart_camera(media::OutputSink& output, bool on, const Engine& engine) {
    CameraChoice choice = choose_camera(!on, engine);
    // Held until return, so two restarts of the same output cannot interleave.
    auto camera = output.camera().lock();
    // If the build below fails, the output is left with no camera pipeline, which fits the InUse
    // or NotSetUp status returned.
    camera->reset();  // stopped before the new one starts
    auto built = media::CameraOutput::create(choice.kind, output.width(), output.height(), output.fps());
    // Another program writing the camera: the retry thread tries again.
    if (!built && built.error().is(ErrorKind::InUse)) return camera_status::InUse{built.error().full()};
    if (!built) return camera_status::NotSetUp{fmt::format("could not start the virtual camera: {}", built.error().full())};
    *camera = std::move(*built);
    return std::move(choice.status);
}

Result<void> check_output_size(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    const bool fits = width >= min_output_side && width <= max_output_side && height >= min_output_side &&
                      height <= max_output_side && fps >= min_output_fps && fps <= max_output_fps;
    if (!fits) return fail("output size {}x{} at {} fps is out of range", width, height, fps);
    return {};
}

Result<std::shared_ptr<media::OutputSink>> build_output(const PassView& pass, const Engine& engine) {
    // Comes before the size check, so a refused size also leaves the slot empty.
    engine.output_slot().lock()->reset();
    const Settings& settings = pass.settings;
    if (auto fits = check_output_size(settings.width, settings.height, settings.fps); !fits)
        return fail(fits.error());

    bool stopped = pass.camera_stopped;
    CameraChoice camera = choose_camera(stopped, engine);
    auto output = engine.seams().create_output(camera.kind, settings.width, settings.height, settings.fps);
    if (!output && output.error().is(ErrorKind::InUse)) {
        // Another program writes the camera: the preview goes on without it,
        // and the camera retry thread tries again.
        camera = {camera_status::InUse{output.error().full()}, media::output_kind::Off{}};
        // Only InUse earns this second try, with the camera off; other errors end the set-up.
        output = engine.seams().create_output(camera.kind, settings.width, settings.height, settings.fps);
    }
    if (!output) return fail(output.error());

    VirtualCameraStatus status = std::move(camera.status);
    for (;;) {
        {
            auto state = engine.state().lock();
            // Say set-up began with `stopped` false and the user stops the camera during the
            // build. The flags differ, so the loop takes over true, releases the lock, restarts
            // with the camera off, and publishes Stopped on the next round if nothing changed
            // again.
            if (state->camera_stopped == stopped) {
                *engine.output_slot().lock() = *output;
                state->camera = std::move(status);
                return output;
            }
            stopped = state->camera_stopped;
        }
        status = restart_camera(**output, !stopped, engine);
    }
}

}  // namespace quorvel::engine
