#pragma once
// How the windowed program ends. Its engine threads are never joined, so
// the process ends with _exit rather than by returning through static
// destructors that those threads may still use. Before that, a running
// recording is stopped and its finisher is given a bounded time to close
// the file, so that an MP4 keeps its index and stays playable whether the
// program ends by its window or by "Quit Quorvel". The settings and pairings
// the window changed are written off its thread; they are waited for too, so
// a change made just before the end is on disk after it.

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel::media {
class Recorder;
}

namespace quorvel::app {

// How long the end of the program waits for recording files to be finished.
inline constexpr std::chrono::seconds recording_finish_limit{12};

// How long the end of the program waits for the files still being saved.
inline constexpr std::chrono::seconds saves_finish_limit{10};

// The recorder to finish before the process ends; set once the engine exists.
void set_exit_recorder(std::shared_ptr<media::Recorder> recorder);

// What writes the saves still under way, given at most a time limit; true
// when they are written. Set once the engine exists.
void set_exit_saves(std::function<bool(std::chrono::milliseconds)> flush);

// Stops a running recording and waits, at most `limit`, for every finisher.
// True when all files were finished in time.
bool finish_recordings(media::Recorder& recorder, std::chrono::milliseconds limit);

// Writes the saves still under way and finishes the recordings of the exit
// recorder, then ends the process at once with `code`. Safe from any thread.
[[noreturn]] void end_process(int code);

}  // namespace quorvel::app
