#pragma once
// OtherWriter: another program holding the frame feed's writer claim (of the
// feed named in QUORVEL_FEED_NAME, in the XDG_RUNTIME_DIR set now), a forked
// child of the test, until `end` or the object goes. With `tidy` false it
// ends as a killed program would, without letting go of anything itself.
// Start it before the test claims anything: a forked child shares the
// parent's open files and with them its locks.

#include <sys/types.h>

namespace quorvel::testing {

class OtherWriter {
public:
    explicit OtherWriter(bool tidy = true);
    ~OtherWriter();
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    // Whether the child got the claim.
    bool holds() const { return holds_; }
    // Lets the child end and waits for it; its exit status (0: as planned).
    int end();

private:
    pid_t pid_ = -1;
    int end_fd_ = -1;
    bool holds_ = false;
};

}  // namespace quorvel::testing
