#pragma once
// Captures what one named logger writes while the capture lives: the logger
// is replaced by one that keeps "level message" lines in memory, at every level.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace quorvel::testing {

class LogCapture {
public:
    explicit LogCapture(std::string name) : name_(std::move(name)) {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
        sink_->set_pattern("%l %v");
        auto logger = std::make_shared<spdlog::logger>(name_, sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::drop(name_);
        spdlog::register_logger(logger);
    }
    ~LogCapture() { spdlog::drop(name_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out = sink_->last_formatted();
        for (auto& line : out)
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return out;
    }
    std::size_t count_containing(const std::string& text) const {
        const auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

private:
    std::string name_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace quorvel::testing
