#pragma once
// The camera retry thread: every 3 s, a camera that another program holds
// (InUse) is started again, unless the user stopped it.

#include <chrono>

#include "engine/engine.hpp"

namespace quorvel::engine {

inline constexpr std::chrono::seconds camera_retry_interval{3};

// One round after the wait: true when it asked the camera to start.
bool camera_retry_round(const Engine& engine);

}  // namespace quorvel::engine
