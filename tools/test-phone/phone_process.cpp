/*
 * Runs the test phone as a child process and turns its output into events that a test can wait
 * for. A collector thread reads the pipe and appends to a list under a lock; the test's thread
 * searches that list and sleeps on a condition variable until more arrives or the output ends.
 * Stopping ends the child first and joins the collector after it.
 */
#include "phone_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::phone {

std::string PhoneProcess::program_path() { return QUORVEL_TEST_PHONE_PROGRAM; }
std::string PhoneProcess::netns_run_path() { return QUORVEL_NETNS_RUN; }

Result<std::unique_ptr<PhoneProcess>> PhoneProcess::start(const std::vector<std::string>& options,
                                                          std::chrono::milliseconds startup) {
    // A write to the stdin of a phone that has ended must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = {program_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = ChildProcess::start(argv);
    if (!child) return fail(child.error());
    std::unique_ptr<PhoneProcess> phone(new PhoneProcess(std::move(*child)));
    // The thread keeps a plain pointer, which stays good because the object lives on the heap,
    // cannot be copied, and joins the thread in stop() before its members go.
    phone->collector_ = std::thread([raw = phone.get()] { raw->collect(); });

    auto listening = phone->wait_for("listening", startup);
    if (!listening) {
        // A zero limit only looks through what has already been collected.
        auto failed = phone->wait_for("failed", std::chrono::milliseconds(0));
        return fail("the test phone did not start listening{}", failed ? ": " + failed->get("error") : "");
    }
    phone->port_ = static_cast<std::uint16_t>(std::stoul(listening->get("port")));
    phone->fingerprint_ = listening->get("fingerprint");
    return phone;
}

PhoneProcess::PhoneProcess(ChildProcess child) : child_(std::move(child)) {}

PhoneProcess::~PhoneProcess() { stop(); }

std::optional<int> PhoneProcess::stop() {
    auto status = child_.stop();
    // The output pipe ends with the program, which ends the collector.
    if (collector_.joinable()) collector_.join();
    return status;
}

void PhoneProcess::collect() {
    std::string pending;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(child_.stdout_fd(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        // One read may bring several lines or part of one: "a\nb\nc" gives two lines and leaves
        // "c" for the next read.
        while ((end = pending.find('\n')) != std::string::npos) {
            auto event = parse_event_line(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
            if (!event) continue;
            std::lock_guard guard(lock_);
            events_.push_back(std::move(*event));
            // Runs parallel to events_, index for index, so both grow under the same lock.
            taken_.push_back(false);
            arrived_.notify_all();
        }
    }
    std::lock_guard guard(lock_);
    ended_ = true;
    arrived_.notify_all();
}

std::optional<Event> PhoneProcess::wait_for(std::string_view name, std::chrono::milliseconds timeout,
                                            const std::function<bool(const Event&)>& match) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(lock_);
    std::size_t checked = 0;
    for (;;) {
        for (std::size_t i = checked; i < events_.size(); ++i) {
            if (taken_[i] || events_[i].name != name || (match && !match(events_[i]))) continue;
            taken_[i] = true;
            return events_[i];
        }
        // The list only grows, so the next pass can start at the events not yet looked at.
        checked = events_.size();
        if (ended_) return std::nullopt;
        // An event may slip in just as the limit passes; the size then differs and the list is
        // searched once more before giving up.
        if (arrived_.wait_until(guard, deadline) == std::cv_status::timeout && checked == events_.size())
            return std::nullopt;
    }
}

std::vector<Event> PhoneProcess::events() const {
    std::lock_guard guard(lock_);
    return events_;
}

Result<void> PhoneProcess::send_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(child_.stdin_fd(), text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("writing to the test phone: {}", std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace quorvel::phone
