#pragma once
// The named logger of one log target ("quorvel_receiver::pairing"). Every
// target shares the default logger's sinks and level, so the program's log
// set-up reaches them all. Peer-supplied text goes in as an argument, never
// as the format string.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace quorvel::link {

std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

}  // namespace quorvel::link
