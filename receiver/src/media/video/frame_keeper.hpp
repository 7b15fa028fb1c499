#pragma once
// The frame keeper of an output: a thread that, every 200 ms, pushes the idle
// frame when no decoded frame has come for 500 ms, and logs the errors that
// the output and camera pipelines post on their buses.
//
// Two cycles into a stream it gives the memory the stream's start left free
// back to the system (platform/free_memory.hpp), once a stream.
//
// It holds only a weak reference to the output, made strong for the span of
// one cycle, so it never keeps an output alive: the cycle that finds the
// output gone ends the thread. It sleeps through the output's clock, so tests
// can run its cycles one by one.

#include <chrono>
#include <memory>

#include "core/clock.hpp"
#include "media/gst_ptr.hpp"

namespace quorvel::media {

class OutputSink;

inline constexpr std::chrono::milliseconds keeper_cycle{200};
inline constexpr std::chrono::milliseconds idle_after{500};

// Time from `then` to `now`; zero when the clock went backwards.
inline std::chrono::nanoseconds elapsed_since(Clock::SteadyTime then, Clock::SteadyTime now) {
    return now < then ? std::chrono::nanoseconds{0} : now - then;
}

void run_frame_keeper(std::weak_ptr<OutputSink> output, GstBufferPtr idle_frame, GstBusPtr bus,
                      std::shared_ptr<Clock> clock);

}  // namespace quorvel::media
