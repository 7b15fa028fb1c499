#pragma once
// Waits for a condition that another thread makes true: polls it until it
// holds or 30 s have passed. A deadline for failing tests, not a measurement.

#include <chrono>
#include <thread>

namespace quorvel::testing {

template <typename Condition>
bool eventually(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace quorvel::testing
