#pragma once
// The clock seam. Code whose timing is its behaviour (retry intervals, idle
// frames, expiries, file names from the local time) takes a Clock, so tests
// drive time with a ManualClock instead of sleeping.

#include <chrono>
#include <mutex>

namespace quorvel {

class Clock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual SteadyTime now() const = 0;
    virtual WallTime now_utc() const = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The real clocks; sleep_for really sleeps.
Clock& system_clock();

// A clock that moves only when told to; sleep_for advances it at once.
class ManualClock : public Clock {
public:
    explicit ManualClock(WallTime start_utc = WallTime{});

    SteadyTime now() const override;
    WallTime now_utc() const override;
    void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }
    void advance(std::chrono::nanoseconds duration);
    void set_utc(WallTime utc);

private:
    mutable std::mutex mutex_;
    SteadyTime steady_;
    WallTime utc_;
};

}  // namespace quorvel
