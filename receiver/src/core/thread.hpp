#pragma once
// Named threads. Every thread of the receiver is started through spawn_named:
// it carries a name (seen in debuggers and `ps -L`), and a broken internal rule
// inside it ends only that thread, reported through the failure hook.

#include <functional>
#include <string>
#include <thread>

namespace quorvel {

std::thread spawn_named(std::string name, std::function<void()> body);

// Runs `body` under the same guard on the calling thread; returns false when a
// broken rule ended it.
bool run_guarded(const std::function<void()>& body);

}  // namespace quorvel
