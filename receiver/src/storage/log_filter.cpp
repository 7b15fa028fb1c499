// Under AddressSanitizer g++ 12 reports std::function members of <regex>'s
// own automaton as maybe uninitialized, inside the library's templates that
// this file instantiates: a false positive of that compiler in a system
// header, silenced for this file only and only in that build.
#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "storage/log_filter.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<LogLevel> level_from_name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "off") return LogLevel::Off;
    if (lower == "error") return LogLevel::Error;
    if (lower == "warn") return LogLevel::Warn;
    if (lower == "info") return LogLevel::Info;
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "trace") return LogLevel::Trace;
    return std::nullopt;
}

// `module` is `target` itself or one of the modules above it.
bool covers(std::string_view module, std::string_view target) {
    if (module.empty()) return true;
    if (!target.starts_with(module)) return false;
    return target.size() == module.size() || target.substr(module.size()).starts_with("::");
}

}  // namespace

std::string_view log_level_label(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Off: break;
    }
    return "OFF";
}

LogFilter LogFilter::parse(std::string_view wanted, std::vector<std::string>& warnings) {
    LogFilter filter;
    std::string_view directives = wanted;
    if (const std::size_t slash = wanted.find('/'); slash != std::string_view::npos) {
        directives = wanted.substr(0, slash);
        const std::string pattern(wanted.substr(slash + 1));
        try {
            filter.message_pattern_ = std::make_shared<const std::regex>(pattern, std::regex::ECMAScript);
        } catch (const std::regex_error& error) {
            warnings.push_back(fmt::format("invalid message pattern `{}` in the log filter ({})", pattern, error.what()));
        }
    }

    while (!directives.empty()) {
        const std::size_t comma = directives.find(',');
        const std::string_view part = trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
        if (part.empty()) continue;

        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = level_from_name(part))
                filter.directives_.push_back({"", *level});
            else
                filter.directives_.push_back({std::string(part), LogLevel::Trace});
            continue;
        }
        const std::string_view module = trim(part.substr(0, equals));
        const std::string_view level_name = trim(part.substr(equals + 1));
        auto level = level_from_name(level_name);
        if (module.empty() || !level) {
            warnings.push_back(fmt::format("invalid log filter directive `{}`", part));
            continue;
        }
        filter.directives_.push_back({std::string(module), *level});
    }
    if (filter.directives_.empty()) filter.directives_.push_back({"", LogLevel::Error});
    return filter;
}

LogLevel LogFilter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const Directive& directive : directives_)  // a later directive for the same path wins
        if (covers(directive.module, target) && (best == nullptr || directive.module.size() >= best->module.size()))
            best = &directive;
    return best ? best->level : LogLevel::Off;
}

LogLevel LogFilter::max_level() const {
    LogLevel most = LogLevel::Off;
    for (const Directive& directive : directives_) most = std::max(most, directive.level);
    return most;
}

bool LogFilter::message_passes(std::string_view message) const {
    if (!message_pattern_) return true;
    return std::regex_search(message.begin(), message.end(), *message_pattern_);
}

}  // namespace quorvel
