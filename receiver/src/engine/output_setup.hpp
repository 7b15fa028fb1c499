#pragma once
// The output set-up of the connection thread: registers the virtual camera
// unless the user stopped it, builds the output (preview branch, idle screen,
// frame keeper) with the camera pipeline when the camera is ready, and
// publishes it with the camera's status.
//
// During a set-up there is no output at all: the slot is emptied first and
// filled only with a complete output. A camera that cannot be registered
// never stops the output, which then runs without a camera pipeline; on a
// failure nothing is written into the state and the slot stays empty. The
// output size is checked before anything is built.

#include <memory>

#include "core/error.hpp"
#include "engine/connect_plan.hpp"
#include "engine/engine.hpp"

namespace quorvel::engine {

Result<std::shared_ptr<media::OutputSink>> build_output(const PassView& pass, const Engine& engine);

// The camera's status and kind for a set-up: Stopped without a pipeline,
// Ready with the camera feed, NotSetUp with the registration's error.
struct CameraChoice {
    VirtualCameraStatus status;
    media::OutputKind kind;
};
CameraChoice choose_camera(bool stopped, const Engine& engine);

// "output size {}x{} at {} fps is out of range" unless within the bounds the
// settings reader keeps.
Result<void> check_output_size(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

}  // namespace quorvel::engine
