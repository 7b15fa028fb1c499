#pragma once
// How the windowed program ends. Its engine threads are never joined, so
// the process ends with _exit rather than by returning through static
// destructors that those threads may still use. Before that, a running
// recording is stopped and its finisher is given a bounded time to close
// the file, so that an MP4 keeps its index and stays playable whether the
// program ends by its window or by "Quit Quorvel".

#include <chrono>
#include <memory>

namespace quorvel::media {
class Recorder;
}

namespace quorvel::app {

// How long the end of the program waits for recording files to be finished.
inline constexpr std::chrono::seconds recording_finish_limit{12};

// The recorder to finish before the process ends; set once the engine exists.
void set_exit_recorder(std::shared_ptr<media::Recorder> recorder);

// Stops a running recording and waits, at most `limit`, for every finisher.
// True when all files were finished in time.
bool finish_recordings(media::Recorder& recorder, std::chrono::milliseconds limit);

// Finishes the recordings of the exit recorder, then ends the process at
// once with `code`. Safe from any thread.
[[noreturn]] void end_process(int code);

}  // namespace quorvel::app
