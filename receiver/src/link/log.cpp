/*
 * Gets a target's logger from log_target in storage/logging.hpp.
 */
#include "link/log.hpp"

#include "storage/logging.hpp"

namespace quorvel::link {

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) { return log_target(target); }

}  // namespace quorvel::link
