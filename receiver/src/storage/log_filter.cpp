// Under AddressSanitizer g++ 12 reports std::function members of <regex>'s
// own automaton as maybe uninitialized, inside the library's templates that
// this file instantiates: a false positive of that compiler in a system
// header, silenced for this file only and only in that build.
#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "storage/log_filter.hpp"

#include <algorithm>
#include <cstdint>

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

// The regular-expression library compiles and matches by recursion and reads
// counts into a plain integer: a long or deeply nested pattern would overflow
// the stack, a long number the integer, and a pattern that unrolls into many
// states the stack of every match. Such a pattern is refused before it is compiled.
constexpr std::size_t max_pattern_bytes = 512;
constexpr std::size_t max_pattern_nesting = 32;
constexpr std::size_t max_pattern_digits = 5;
constexpr std::uint64_t max_pattern_states = 2000;

// Matching by backtracking takes exponential time on patterns like "(x+)+y";
// the library's polynomial mode takes time bounded by the pattern's states
// and the message's length, at the price of refusing back-references.
#if defined(__GLIBCXX__)
constexpr std::regex::flag_type pattern_syntax = std::regex::ECMAScript | std::regex_constants::__polynomial;
#else
constexpr std::regex::flag_type pattern_syntax = std::regex::ECMAScript;
#endif

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Why `pattern` would cost the library too much, or nothing. The count of
// states follows the library's unrolling closely enough to bound it: a
// repeated atom is copied once per repetition.
std::optional<std::string> pattern_too_costly(std::string_view pattern) {
    if (pattern.size() > max_pattern_bytes) return fmt::format("it is longer than {} bytes", max_pattern_bytes);
    struct Group {
        std::uint64_t states = 0;
        std::uint64_t last = 0;  // the states of the newest atom, which a quantifier repeats
    };
    std::vector<Group> groups(1);
    const auto add_atom = [&](std::uint64_t states) {
        groups.back().states += states;
        groups.back().last = states;
    };
    const auto repeat = [&](std::uint64_t times) {
        Group& group = groups.back();
        const std::uint64_t repeated = (times + 1) * (group.last + 2);
        group.states = group.states - group.last + repeated;
        group.last = repeated;
    };
    const std::size_t n = pattern.size();
    std::size_t i = 0;
    // A run of digits at `i`, or nothing when it is too long to be read safely.
    const auto number = [&]() -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (; i < n && is_digit(pattern[i]); ++i, ++digits) {
            if (digits == max_pattern_digits) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(pattern[i] - '0');
        }
        return value;
    };
    const std::string too_long_number = fmt::format("it holds a number of more than {} digits", max_pattern_digits);
    while (i < n) {
        const char c = pattern[i++];
        switch (c) {
        case '\\':
            if (i < n && is_digit(pattern[i])) {
                if (!number()) return too_long_number;
            } else if (i < n) {
                ++i;
            }
            add_atom(1);
            break;
        case '[':
            if (i < n && pattern[i] == '^') ++i;
            while (i < n && pattern[i] != ']') {
                if (pattern[i] == '\\') {
                    i += 2;
                } else if (pattern[i] == '[' && i + 1 < n &&
                           (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
                    const char close[] = {pattern[i + 1], ']', '\0'};
                    const std::size_t end = pattern.find(close, i + 2);
                    i = end == std::string_view::npos ? n : end + 2;
                } else {
                    ++i;
                }
            }
            if (i < n) ++i;
            add_atom(1);
            break;
        case '(':
            if (groups.size() > max_pattern_nesting)
                return fmt::format("it nests groups more than {} deep", max_pattern_nesting);
            groups.emplace_back();
            if (i + 1 < n && pattern[i] == '?' && (pattern[i + 1] == ':' || pattern[i + 1] == '=' || pattern[i + 1] == '!'))
                i += 2;
            break;
        case ')':
            // An unmatched one the library refuses on its own.
            if (groups.size() > 1) {
                const std::uint64_t inner = groups.back().states + 2;
                groups.pop_back();
                add_atom(inner);
            }
            break;
        case '|':
            groups.back().states += 2;
            groups.back().last = 0;
            break;
        case '*':
        case '?':
            // A loop around the atom, not a copy of it.
            groups.back().states += 2;
            groups.back().last += 2;
            break;
        case '+':
            repeat(1);
            break;
        case '{': {
            // "{m}", "{m,}" or "{m,n}"; anything else the library refuses.
            const std::size_t open = i;
            auto low = number();
            if (!low) return too_long_number;
            if (i == open) {
                add_atom(1);
                break;
            }
            std::uint64_t times = *low;
            if (i < n && pattern[i] == ',') {
                ++i;
                const std::size_t high_at = i;
                auto high = number();
                if (!high) return too_long_number;
                times = i == high_at ? *low + 1 : std::max(*low, *high);
            }
            if (i < n && pattern[i] == '}') ++i;
            repeat(times);
            break;
        }
        default: add_atom(1); break;
        }
        std::uint64_t states = 0;
        for (const Group& group : groups) states += group.states;
        if (states > max_pattern_states)
            return fmt::format("it unrolls into more than {} steps", max_pattern_states);
    }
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
        const std::string_view pattern = wanted.substr(slash + 1);
        if (auto costly = pattern_too_costly(pattern)) {
            warnings.push_back(fmt::format("message pattern in the log filter refused: {}", *costly));
        } else {
            try {
                filter.message_pattern_ = std::make_shared<const std::regex>(std::string(pattern), pattern_syntax);
            } catch (const std::regex_error& error) {
                warnings.push_back(
                    fmt::format("invalid message pattern `{}` in the log filter ({})", pattern, error.what()));
            }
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
    // Searching takes time about the square of the text's length.
    message = message.substr(0, max_matched_message_bytes);
    return std::regex_search(message.begin(), message.end(), *message_pattern_);
}

}  // namespace quorvel
