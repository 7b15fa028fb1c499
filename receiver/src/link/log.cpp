#include "link/log.hpp"

#include <mutex>
#include <string>

namespace quorvel::link {

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
    static std::mutex creating;
    std::lock_guard lock(creating);
    std::string name(target);
    if (auto logger = spdlog::get(name)) return logger;
    auto logger = spdlog::default_logger()->clone(name);
    spdlog::register_logger(logger);
    return logger;
}

}  // namespace quorvel::link
