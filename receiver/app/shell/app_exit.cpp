/*
 * Keeps what must be finished before the process ends: the recorder and a callback that flushes
 * saves, both behind one mutex. The setters fill them in, and `end_process` takes the same mutex
 * for good, so a setter called after that blocks until the process is gone.
 */
#include "shell/app_exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "media/capture/recorder.hpp"
#include "storage/logging.hpp"

namespace quorvel::app {
namespace {
std::mutex& exit_lock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<media::Recorder>& exit_recorder() {
    static std::shared_ptr<media::Recorder> recorder;
    return recorder;
}
std::function<bool(std::chrono::milliseconds)>& exit_saves() {
    static std::function<bool(std::chrono::milliseconds)> flush;
    return flush;
}
}  // namespace

void set_exit_recorder(std::shared_ptr<media::Recorder> recorder) {
    std::lock_guard lock(exit_lock());
    exit_recorder() = std::move(recorder);
}

void set_exit_saves(std::function<bool(std::chrono::milliseconds)> flush) {
    std::lock_guard lock(exit_lock());
    exit_saves() = std::move(flush);
}

bool finish_recordings(media::Recorder& recorder, std::chrono::milliseconds limit) {
    recorder.stop(std::nullopt);
    return recorder.wait_for_finishers(limit);
}

void end_process(int code) {
    // Only one thread ends the process; a second caller waits here for it.
    exit_lock().lock();
    // Saves come first, then recordings; the two limits add up to 22 seconds of waiting. An unset
    // callback or recorder is skipped, and a timeout is logged but does not stop the exit.
    if (const auto& flush = exit_saves(); flush && !flush(saves_finish_limit))
        log_target("quorvel_app")->warn("the settings or paired phones were still being saved when the program ended");
    if (auto recorder = exit_recorder()) {
        if (!finish_recordings(*recorder, recording_finish_limit))
            log_target("quorvel_app")->warn("a recording was still being finished when the program ended");
    }
    // `_exit` does not flush stdio buffers, so pending output would be lost without this.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace quorvel::app
