/*
 * Forks a child that takes the writer claim and keeps it while the test runs. Over one pipe the
 * child reports 'y' or 'n'; the parent closing the other pipe tells it to exit. The constructor
 * returns once that report, or end of file, has arrived.
 */
#include "other_writer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include "media/wincam/writer_claim.hpp"

namespace quorvel::testing {

OtherWriter::OtherWriter(bool tidy) {
    int ready[2], end[2];
    if (pipe(ready) != 0) return;
    if (pipe(end) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // The child's own copy of this end would keep its read below from ever seeing end of file.
        close(end[1]);
        int code = 0;
        {
            auto claim = media::FeedWriterClaim::take();
            code = claim ? 0 : 4;
            char token = claim ? 'y' : 'n';
            if (write(ready[1], &token, 1) != 1) _exit(3);
            read(end[0], &token, 1);  // until the test closes its end
            if (!tidy) _exit(code);
        }
        _exit(code);
    }
    close(ready[1]);
    close(end[0]);
    char token = 0;
    if (pid_ > 0) holds_ = read(ready[0], &token, 1) == 1 && token == 'y';
    close(ready[0]);
    end_fd_ = end[1];
}

OtherWriter::~OtherWriter() { end(); }

int OtherWriter::end() {
    // Close before waitpid: the child exits after this pipe closes.
    if (end_fd_ >= 0) close(end_fd_);
    end_fd_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    // A second call, such as the destructor's, then returns -1 without waiting.
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvel::testing
