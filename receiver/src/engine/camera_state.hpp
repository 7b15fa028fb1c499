#pragma once
// The virtual camera's state rules shared by the operations, the output
// set-up and the camera retry thread.

#include "engine/engine_state.hpp"

namespace quorvel::engine {

inline constexpr const char* camera_name = "Quorvel";

// A start or stop request that finds the camera already as asked: off when
// the user stopped it already, on when it is ready and not marked stopped (a
// stop made while no output existed leaves the status Ready but the camera
// marked stopped, and a later start must still clear that mark).
inline bool camera_request_is_done(const EngineState& state, bool on) {
    if (!on) return state.camera_stopped;
    return !state.camera_stopped && state.camera && std::holds_alternative<camera_status::Ready>(*state.camera);
}

}  // namespace quorvel::engine
