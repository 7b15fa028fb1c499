#pragma once
// The log filter: which records of which log targets are written.
//
// A filter is a comma-separated list of directives, each a level name
// ("error", "warn", "info", "debug", "trace", "off"), a module path (every
// level of that module and the modules below it), or "path=level"; an
// optional "/" and a regular expression at the end keeps only records whose
// message matches it. A record passes when the directive with the longest
// module path that is its target or a parent of it (a directive without a path
// applies to every target) allows its level. A filter without any usable
// directive keeps error records only.
//
// The regular expression (ECMAScript, without back-references) is matched
// against the first 1024 bytes of a message; a pattern longer than 512 bytes,
// nesting groups more than 32 deep, holding a number of more than 5 digits or
// unrolling into more than 2000 states is refused like a malformed one.

#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Ordered from quietest to most verbose.
enum class LogLevel { Off, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view log_level_label(LogLevel level);

inline constexpr std::size_t max_matched_message_bytes = 1024;

class LogFilter {
public:
    // Parses `wanted`; each malformed part is left out and described in `warnings`.
    static LogFilter parse(std::string_view wanted, std::vector<std::string>& warnings);

    // The most verbose level that passes for `target`; Off when none does.
    LogLevel level_for(std::string_view target) const;
    // The most verbose level that passes for any target.
    LogLevel max_level() const;
    bool allows(std::string_view target, LogLevel level) const {
        return level != LogLevel::Off && level <= level_for(target);
    }
    bool message_passes(std::string_view message) const;

private:
    struct Directive {
        std::string module;  // empty: every target
        LogLevel level;
    };
    std::vector<Directive> directives_;
    std::shared_ptr<const std::regex> message_pattern_;
};

}  // namespace quorvel
