/*
 * Waits and retries in an endless loop, where each round decides afresh from the engine's shared
 * state whether to start the camera.
 */
#include "engine/camera_retry.hpp"

namespace quorvel::engine {

bool camera_retry_round(const Engine& engine) {
    bool retry = false;
    {
        auto state = engine.state().lock();
        retry = state->camera && std::holds_alternative<camera_status::InUse>(*state->camera) &&
                !state->camera_stopped;
    }
    // The guard's scope has ended, so the state lock is not held while the camera is asked to
    // start.
    if (retry) Engine(engine).set_virtual_camera(true);
    return retry;
}

void run_camera_retry_thread(Engine engine) {
    for (;;) {
        engine.clock().sleep_for(camera_retry_interval);
        camera_retry_round(engine);
    }
}

}  // namespace quorvel::engine
