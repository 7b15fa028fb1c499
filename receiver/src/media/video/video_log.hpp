#pragma once
// The log target of the decoder, output and camera pipelines.

#include <memory>

#include <spdlog/spdlog.h>

#include "storage/logging.hpp"

namespace quorvel::media {

inline constexpr const char* video_log_target = "quorvel_receiver::video";

inline std::shared_ptr<spdlog::logger> video_log() { return log_target(video_log_target); }

}  // namespace quorvel::media
