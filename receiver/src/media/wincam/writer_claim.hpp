#pragma once
// FeedWriterClaim: one program at a time writes the frame feed.
//
// The feed has room for one writer: two receivers writing it would make the
// camera alternate between their phones frame by frame. So a program claims
// the feed before it writes: an exclusive flock on a small file named after
// the feed in this user's private temporary folder, kept as long as the
// program writes. A claim is shared within a program (its own camera outputs
// follow each other and may overlap for a moment while one is torn down) and
// refused, as InUse, while another program holds it. The system drops the
// lock with the process in every case; a holder that lets go removes the file
// while it still holds the lock, and a claimant that locked a file removed
// meanwhile opens the name again, so the name never leads to a file that two
// programs lock apart.

#include <string>

#include "core/error.hpp"
#include "media/wincam/feed_layout.hpp"

namespace quorvel::media {

class FeedWriterClaim {
public:
    // Errors: InUse "the virtual camera is in use: another program is sending
    // it pictures", and the lock file's own failures.
    static Result<FeedWriterClaim> take(const std::string& feed = feed_name());

    FeedWriterClaim(FeedWriterClaim&& other) noexcept;
    FeedWriterClaim& operator=(FeedWriterClaim&& other) noexcept;
    FeedWriterClaim(const FeedWriterClaim&) = delete;
    FeedWriterClaim& operator=(const FeedWriterClaim&) = delete;
    ~FeedWriterClaim();

private:
    explicit FeedWriterClaim(std::string feed) : feed_(std::move(feed)), held_(true) {}
    void release();

    std::string feed_;
    bool held_ = false;
};

}  // namespace quorvel::media
