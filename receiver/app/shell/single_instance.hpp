#pragma once
// The per-user single-instance lock: an exclusive, non-blocking flock on
// `quorvel-app.lock` in the local data folder, held by main until the window
// loop ends and released by the system with the process in every other case.
// The file stays on disk and stays empty; only a live lock stops a start, so
// a file left by an earlier run never does. The descriptor is close-on-exec:
// a child of the program (the file manager, the plug-in scanner) must not
// keep the lock alive after the program ends.

#include <filesystem>
#include <string>

#include "link/unique_fd.hpp"

namespace quorvel::app {

enum class LockOutcome {
    Locked,          // this process holds the lock
    HeldByAnother,   // another instance runs: hand over to it
    Unlocked,        // the lock could not be taken for another reason: start without it
};

struct InstanceLock {
    LockOutcome outcome = LockOutcome::Unlocked;
    link::UniqueFd file;  // kept open while Locked or Unlocked after a lock error
    // Why the lock file could not be opened; empty otherwise. Logged once
    // logging runs: such a start goes on without the lock.
    std::string open_failure;
};

InstanceLock take_instance_lock(const std::filesystem::path& lock_file);

}  // namespace quorvel::app
