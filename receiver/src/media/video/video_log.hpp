#pragma once
// The log target of the decoder, output and camera pipelines:
// "quorvel_receiver::video", or the default logger while logging is not set up.

#include <memory>

#include <spdlog/spdlog.h>

namespace quorvel::media {

inline constexpr const char* video_log_target = "quorvel_receiver::video";

inline std::shared_ptr<spdlog::logger> video_log() {
    auto logger = spdlog::get(video_log_target);
    return logger ? logger : spdlog::default_logger();
}

}  // namespace quorvel::media
