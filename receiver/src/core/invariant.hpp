#pragma once
// Broken internal rules. `fail_invariant` throws a dedicated exception that
// ends only the thread that met it (see spawn_named); the failure hook lets the
// program report it (the windowed program logs it before the plain report).

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

class InvariantBroken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] void fail_invariant(std::string_view message);

using FailureHook = std::function<void(std::string_view message)>;

// Replaces the hook called for every broken rule and returns the one it
// replaced, so a new hook can pass the report on; the default writes the
// report to standard error (an empty hook puts the default back).
FailureHook set_failure_hook(FailureHook hook);

// Calls the hook; what spawn_named and main do with a caught InvariantBroken.
void report_broken_rule(std::string_view message);

}  // namespace quorvel
