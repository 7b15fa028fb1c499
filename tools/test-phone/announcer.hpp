#pragma once
// Announces the test phone by mDNS/DNS-SD as "_quorvel._tcp" with the TXT
// keys id, v, fp and (when given) pair, through avahi-publish-service. It
// starts only inside a private network namespace (private_netns.hpp), so an
// announcement never leaves the test's own loopback. Reports
// `event=announced` once the daemon has registered the name, and
// `event=announce-ended` with its last output line when the publisher ends.
// The publisher ends with the phone, however the phone ends; start the
// announcer on the phone's main thread (child_process.hpp says why).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "core/error.hpp"

namespace quorvel::phone {

struct Announcement {
    std::string name;  // the service instance name
    std::uint16_t port = 0;
    std::string id;
    std::string version;      // TXT v
    std::string fingerprint;  // TXT fp, base64url
    std::optional<std::string> pair_tag;
};

class Announcer {
public:
    static Result<std::unique_ptr<Announcer>> start(const Announcement& announcement);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

private:
    explicit Announcer(ChildProcess child) : child_(std::move(child)) {}
    void watch();
    ChildProcess child_;
    std::thread watcher_;
};

}  // namespace quorvel::phone
