#pragma once
// Broken internal rules. `fail_invariant` throws a dedicated exception that
// ends only the thread that met it (see spawn_named); the failure hook lets the
// program report it (the windowed program logs it before the plain report).

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

class InvariantBroken : public std::logic_error {
public:
    explicit InvariantBroken(const std::string& message,
                             std::source_location where = std::source_location::current())
        : std::logic_error(message), where_(where) {}

    // Where the rule was found broken.
    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void fail_invariant(std::string_view message,
                                 std::source_location where = std::source_location::current());

// "a broken rule stopped a thread at <file>:<line>:<column>:", then a line
// break and the rule's text when it has one.
std::string describe_broken_rule(const InvariantBroken& broken);

// Called with the description of each broken rule.
using FailureHook = std::function<void(std::string_view description)>;

// Replaces the hook called for every broken rule and returns the one it
// replaced, so a new hook can pass the report on; the default writes the
// report to standard error (an empty hook puts the default back).
FailureHook set_failure_hook(FailureHook hook);

// Calls the hook with the rule's description; what spawn_named and main do
// with a caught InvariantBroken.
void report_broken_rule(const InvariantBroken& broken);

}  // namespace quorvel
