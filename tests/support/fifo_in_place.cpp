/*
 * Creates a named pipe and serves it from one background thread, which polls for a reader, writes
 * the stored text to it and ends. The destructor sets the stop flag that the polling loop checks,
 * then joins, so a pipe nobody opened does not hold up teardown.
 */
#include "fifo_in_place.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace quorvel::testing {

FifoInPlace::FifoInPlace(std::filesystem::path path, std::string contents)
    : path_(std::move(path)), contents_(std::move(contents)) {
    std::filesystem::create_directories(path_.parent_path());
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_.string());
    feeder_ = std::thread([this] {
        // A reader that closes while the contents are written must not end the test.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // The mask applies to this thread alone. A write to a pipe without readers then returns -1
        // with EPIPE, which ends the write loop.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        while (!stop_.load()) {
            // Succeeds only while someone holds the reading end, blocked or not.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // O_NONBLOCK makes the open fail with ENXIO while nobody reads, so the loop keeps
            // coming back to stop_.
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::string_view rest = contents_;
            while (!rest.empty()) {
                const ssize_t written = ::write(fd, rest.data(), rest.size());
                if (written < 0) break;
                rest.remove_prefix(static_cast<std::size_t>(written));
            }
            ::close(fd);
            return;
        }
    });
}

FifoInPlace::~FifoInPlace() {
    stop_ = true;
    feeder_.join();
}

}  // namespace quorvel::testing
