/*
 * Runs the phone from its set-up to its end: everything that can fail early is made first, then
 * connections are accepted and served one at a time on the calling thread. A stop from another
 * thread travels two ways, through an eventfd that wakes blocking waits and through a locked
 * pointer to the session being served. The eventfd is never read here, so once signalled it stays
 * readable and every later check sees the stop.
 */
#include "phone.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "event_line.hpp"

namespace quorvel::phone {

// The eventfd is made last, so none of the earlier failure returns has a descriptor to close.
Result<std::unique_ptr<Phone>> Phone::create(PhoneOptions options) {
    auto identity = options.identity_file ? keep_phone_identity(*options.identity_file, options.rsa_bits)
                                          : make_phone_identity(options.rsa_bits);
    if (!identity) return fail(identity.error());
    auto context = make_server_context(*identity);
    if (!context) return fail(context.error());
    auto listener = Listener::open(options.host, options.port);
    if (!listener) return fail(listener.error());
    int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) return fail("making the stop event: {}", std::strerror(errno));
    return std::unique_ptr<Phone>(
        new Phone(std::move(options), std::move(*identity), std::move(*context), std::move(*listener), stop_fd));
}

Phone::Phone(PhoneOptions options, PhoneIdentity identity, link::ossl::SslCtx context, Listener listener, int stop_fd)
    : options_(std::move(options)),
      identity_(std::move(identity)),
      context_(std::move(context)),
      listener_(std::move(listener)),
      stop_fd_(stop_fd) {}

// No thread may still be inside `stop` at this point, since the descriptor it writes to is closed
// here.
Phone::~Phone() {
    announcer_.reset();
    ::close(stop_fd_);
}

Result<void> Phone::run() {
    std::string fingerprint = link::fingerprint_text(identity_.fingerprint);
    if (options_.announce) {
        auto announcer = Announcer::start(Announcement{.name = options_.name,
                                                       .port = listener_.port(),
                                                       .id = options_.id,
                                                       .version = options_.fault == Fault::Protocol3 ? "3" : "2",
                                                       .fingerprint = options_.announced_fingerprint.value_or(fingerprint),
                                                       .pair_tag = options_.pair_tag});
        if (!announcer) return fail(announcer.error());
        announcer_ = std::move(*announcer);
    }
    // The port is taken from the listener because the options may hold 0. The line follows the
    // announcement, so a failed announcer returns without it.
    print_event("listening", {{"port", std::to_string(listener_.port())}, {"fingerprint", fingerprint}});

    // Sessions past the faulty ones are served as by a phone without the fault.
    PhoneOptions mended = options_;
    mended.fault = Fault::None;
    std::uint32_t sessions = 0;
    for (;;) {
        std::string address;
        auto accepted = listener_.accept(stop_fd_, address);
        if (!accepted) return fail(accepted.error());
        if (!*accepted) break;
        auto connection = TlsConnection::accept(context_.get(), **accepted, address, stop_fd_);
        if (!connection) {
            print_event("handshake-failed", {{"peer", address}, {"error", connection.error().full()}});
            continue;
        }
        // Counted only after a successful handshake, so a failed one does not use up a faulty
        // session.
        ++sessions;
        // With `fault_sessions` at 2, sessions 1 and 2 commit the fault and the third gets the
        // mended options; 0 makes every session faulty.
        const bool faulty = options_.fault_sessions == 0 || sessions <= options_.fault_sessions;
        PhoneSession session(faulty ? options_ : mended, identity_, std::move(*connection), stop_fd_);
        *current_.lock() = &session;
        // A stop that came in between would otherwise be missed by this session.
        pollfd check{stop_fd_, POLLIN, 0};
        // A stop before the pointer was set is seen here, and one after it finds the pointer. In
        // between both may happen, so the session can be told to stop twice.
        if (::poll(&check, 1, 0) > 0) session.stop();
        // The pointer is cleared under the lock before the session is destroyed at the end of this
        // pass, so `stop` never reaches a dead session.
        session.run();
        *current_.lock() = nullptr;
    }
    announcer_.reset();
    print_event("stopped");
    return {};
}

// Writes to the eventfd before looking at the pointer. The other way round, `stop` could find no
// session, and `run` could set one and poll before the write. The lock is held during the
// session's `stop`, which keeps the session alive for that call.
void Phone::stop() {
    std::uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
    auto current = current_.lock();
    if (*current != nullptr) (*current)->stop();
}

}  // namespace quorvel::phone
