#pragma once
// The test phone as a whole: its identity, its listener on a loopback port,
// its optional mDNS announcement, and the sessions it serves one after the
// other until `stop`. Prints `event=listening` with the chosen port and its
// fingerprint once it accepts connections, and `event=stopped` at the end.

#include <memory>

#include "announcer.hpp"
#include "core/error.hpp"
#include "core/mutex.hpp"
#include "phone_identity.hpp"
#include "phone_options.hpp"
#include "phone_session.hpp"
#include "tls_server.hpp"

namespace quorvel::phone {

class Phone {
public:
    static Result<std::unique_ptr<Phone>> create(PhoneOptions options);
    ~Phone();
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // Serves receivers until `stop`; fails only when it cannot serve at all.
    Result<void> run();
    // From any thread: ends the current session and the accept loop.
    void stop();

private:
    Phone(PhoneOptions options, PhoneIdentity identity, link::ossl::SslCtx context, Listener listener, int stop_fd);

    PhoneOptions options_;
    PhoneIdentity identity_;
    link::ossl::SslCtx context_;
    Listener listener_;
    int stop_fd_;
    std::unique_ptr<Announcer> announcer_;
    Mutex<PhoneSession*> current_{nullptr};
};

}  // namespace quorvel::phone
