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
// output size is checked before anything is built. A start or stop of the
// camera asked for meanwhile finds no output to act on, so the set-up
// applies it to the new output before publishing it, under the same hold of
// the state lock that publishes it.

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

// Starts (registering it first) or stops the camera of a running output: the
// old camera pipeline is stopped before the new one is built, with the
// output's camera lock held throughout. The status to publish: that of
// choose_camera, or NotSetUp with "could not start the virtual camera: {}"
// when the camera pipeline fails.
VirtualCameraStatus restart_camera(media::OutputSink& output, bool on, const Engine& engine);

// "output size {}x{} at {} fps is out of range" unless within the bounds the
// settings reader keeps.
Result<void> check_output_size(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

}  // namespace quorvel::engine
