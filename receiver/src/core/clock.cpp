#include "core/clock.hpp"

#include <thread>

namespace quorvel {
namespace {

class RealClock final : public Clock {
public:
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime now_utc() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& system_clock() {
    // Never destroyed: detached threads (an output's frame keeper) may still
    // sleep on it while the process runs its exit handlers.
    static RealClock* const clock = new RealClock;
    return *clock;
}

ManualClock::ManualClock(WallTime start_utc) : steady_(SteadyTime{}), utc_(start_utc) {}

Clock::SteadyTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

Clock::WallTime ManualClock::now_utc() const {
    std::lock_guard lock(mutex_);
    return utc_;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    steady_ += duration;
    utc_ += std::chrono::duration_cast<WallTime::duration>(duration);
}

void ManualClock::set_utc(WallTime utc) {
    std::lock_guard lock(mutex_);
    utc_ = utc;
}

}  // namespace quorvel
