/*
 * Carries one connection attempt from the TCP socket to the end of its session, all on the calling
 * thread, and returns an Error that says how it ended. OpenSSL reads and writes memory buffers
 * here, so the handshake moves the encrypted bytes to and from the socket itself. The
 * certificate's fingerprint then decides trust: it is either in the paired store or has to pass
 * the pairing exchange. Only after that is the Hello sent and the session put in the slot, where
 * it stays until the teardown.
 */
#include "link/connect.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>

#include "core/version.hpp"
#include "link/keepalive.hpp"
#include "link/paired_store.hpp"
#include "link/pairing_exchange.hpp"
#include "link/protocol_constants.hpp"
#include "link/session_loop.hpp"
#include "link/tls_stream.hpp"
#include "media/capture/recorder.hpp"
#include "platform/folders.hpp"
#include "storage/text.hpp"

namespace quorvel::link {
namespace {

Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    // 2500 ms becomes 2 s and 500000 µs. A timeout of zero would make recv wait without limit.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return std::unexpected(system_error(errno));
    return {};
}

Result<void> set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0)
        return std::unexpected(system_error(errno));
    return {};
}

// Steps 1 and 2: a TCP connection within the limit.
Result<UniqueFd> open_tcp(const SocketAddress& address, std::chrono::milliseconds limit) {
    UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd) return std::unexpected(system_error(errno));
    // A non-blocking connect returns at once, so the limit can be applied by poll. Blocking mode
    // is restored right after, because the handshake relies on recv waiting up to the receive
    // timeout.
    if (auto set = set_blocking(fd.get(), false); !set) return std::unexpected(set.error());
    socklen_t length = 0;
    const sockaddr_storage target = address.to_sockaddr(length);
    const int started = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), length);
    // errno is saved before set_blocking, whose fcntl calls could overwrite it.
    const int connect_error = started == 0 ? 0 : errno;
    if (auto set = set_blocking(fd.get(), true); !set) return std::unexpected(set.error());
    if (started != 0) {
        if (connect_error != EINPROGRESS) return std::unexpected(system_error(connect_error));
        pollfd waiting{fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return std::unexpected(system_error(errno));
        if (ready == 0) return fail(ErrorKind::TimedOut, "connection timed out");
        // poll also reports the socket ready when the connect failed, for example when it was
        // refused; SO_ERROR tells the two apart.
        int socket_error = 0;
        socklen_t size = sizeof socket_error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &socket_error, &size) != 0)
            return std::unexpected(system_error(errno));
        if (socket_error != 0) return std::unexpected(system_error(socket_error));
    }
    return fd;
}

Error closed_during_handshake() {
    return Error(
        "the phone closed the connection during the encrypted handshake. Its Quorvel app may be too old for this "
        "computer's: update both");
}

Error handshake_failed(const std::string& why) {
    return Error::format("encrypted handshake with the phone failed: {}", why);
}

// Step 6, over memory buffers so the connection can later share the state.
Result<void> handshake(SSL* ssl, int fd) {
    std::vector<std::uint8_t> incoming(TlsStream::raw_capacity);
    // Each round lets OpenSSL go as far as it can, sends the records it produced, then feeds it
    // one read from the socket. A record split over several reads just takes more rounds.
    for (;;) {
        // SSL_get_error looks at this thread's error queue, so an old entry left there could turn
        // a plain wait for data into a failure.
        ERR_clear_error();
        const int done = SSL_do_handshake(ssl);
        const int reason = done == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, done);
        // Send what the state produced, even an alert before a failure.
        const std::string tls_reason = reason == SSL_ERROR_SSL ? ossl::error_text() : "";
        // If OpenSSL had already failed, its reason is reported even when the alert could not be
        // sent, since it says more than a closed connection.
        if (!send_pending_records(ssl, fd)) {
            // The phone hung up on us (a broken pipe or a reset).
            if (reason == SSL_ERROR_SSL) return fail(handshake_failed(tls_reason));
            return fail(closed_during_handshake());
        }
        // Success is tested only after sending, because the call that completes the handshake also
        // produces the client's last message, which the phone still needs.
        if (done == 1) return {};
        if (reason != SSL_ERROR_WANT_READ)
            return fail(handshake_failed(reason == SSL_ERROR_SSL ? tls_reason : ossl::error_text()));
        ssize_t n;
        do {
            n = ::recv(fd, incoming.data(), incoming.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE))) return fail(closed_during_handshake());
        if (n < 0) {
            // An expired receive timeout shows up as EAGAIN; it is turned into ETIMEDOUT so that
            // the message speaks of a timeout.
            const int code = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
            return fail(handshake_failed(system_error(code).message()));
        }
        BIO_write(SSL_get_rbio(ssl), incoming.data(), static_cast<int>(n));
    }
}

Result<SslHandle> new_tls_state(SSL_CTX* config) {
    ERR_clear_error();
    SslHandle ssl(SSL_new(config));
    if (!ssl) return fail(Error(ossl::error_text("could not create the TLS state")));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (in == nullptr || out == nullptr) {
        // Either of the two may be the one that failed; BIO_free accepts null.
        BIO_free(in);
        BIO_free(out);
        return fail(Error(ossl::error_text("could not create the TLS buffers")));
    }
    // The TLS state owns both buffers from here on, so the failure below must not free them; the
    // handle does.
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_connect_state(ssl.get());
    // The phone is trusted by fingerprint; the name is only what it expects to see.
    const std::string server_name(tls_server_name);
    if (SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1 ||
        SSL_set_min_proto_version(ssl.get(), TLS1_3_VERSION) != 1 ||
        SSL_set_max_proto_version(ssl.get(), TLS1_3_VERSION) != 1)
        return fail(Error(ossl::error_text("could not configure the TLS state")));
    return ssl;
}

Result<Fingerprint> peer_fingerprint(SSL* ssl) {
    // This pointer is borrowed from the TLS state and must not be freed.
    X509* certificate = SSL_get0_peer_certificate(ssl);
    if (certificate == nullptr) return fail("the phone sent no certificate");
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, which is why it is
    // freed after hashing. The hash covers the whole encoded certificate, so a phone that changes
    // its certificate has a new fingerprint and counts as unpaired.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return fail(Error(ossl::error_text("could not read the phone's certificate")));
    Fingerprint fingerprint{};
    SHA256(der, static_cast<std::size_t>(length), fingerprint.data());
    OPENSSL_free(der);
    return fingerprint;
}

std::string receiver_hello() {
    Hello hello;
    hello.protocol = protocol_version;
    hello.name = computer_name();
    hello.app = std::string(receiver_app_name);
    hello.app_version = version;
    hello.platform = os_name;
    return write_record(hello);
}

}  // namespace

Error not_paired_error() { return Error("this phone isn't paired with this computer", ErrorKind::NotPaired); }

std::string computer_name() {
    const std::string name = platform::computer_name();
    // The name goes into the Hello record, so one that isn't valid UTF-8, or is only whitespace,
    // is replaced by a fixed word.
    if (!is_valid_utf8(name)) return "Computer";
    const auto trimmed = trim_unicode_whitespace(name);
    return trimmed.empty() ? "Computer" : std::string(trimmed);
}

Error connect_phone(const SocketAddress& address, SessionMedia& media, const ConnectRequest& request,
                    SessionSlot& slot) {
    // The request must carry an identity: its TLS configuration and paired store are used below
    // without a check for null.
    const LinkTimeouts& limits = request.timeouts;

    // 1-4: the TCP connection.
    auto tcp = open_tcp(address, limits.connect);
    if (!tcp) return tcp.error().wrap(fmt::format("connecting to {}", address.to_string()));
    UniqueFd socket = std::move(*tcp);
    // Small frames are sent at once instead of being held back to be joined with later ones.
    const int no_delay = 1;
    if (::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay) != 0)
        return system_error(errno);
    // The timeout belongs to the socket, not the descriptor, so it bounds the handshake's reads
    // and also those of the reader that takes the socket over.
    if (auto set = set_receive_timeout(socket.get(), limits.receive); !set) return set.error();

    // 5-7: TLS 1.3 and the phone's certificate fingerprint.
    auto ssl = new_tls_state(request.identity->tls_config->context());
    if (!ssl) return ssl.error();
    if (auto shaken = handshake(ssl->get(), socket.get()); !shaken) return shaken.error();
    auto fingerprint = peer_fingerprint(ssl->get());
    if (!fingerprint) return fingerprint.error();

    // 8-9: the connection writes through its own descriptor; the reader keeps the first.
    UniqueFd writer(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!writer) return system_error(errno);
    auto connection = std::make_shared<Connection>(std::move(writer), std::move(*ssl), *fingerprint);
    auto reader = std::make_unique<FrameReader>(TlsStream(connection, std::move(socket)));

    // 10: trust. Nothing is read from the phone and nothing but the pairing
    // request is sent before its fingerprint is paired.
    if (!request.identity->paired_store->is_paired(*fingerprint)) {
        auto trusted = std::holds_alternative<pairing_mode::None>(request.pairing)
                           ? Result<void>(fail(not_paired_error()))
                           : run_pairing_exchange(connection, *reader, request);
        if (!trusted) {
            connection->close();
            return trusted.error();
        }
    }

    // 11-12: the session and the receiver's Hello.
    auto session = std::make_shared<Session>(std::chrono::steady_clock::now(), connection, address);
    // The Hello goes out before the session is in the slot, so no thread that finds the session
    // there can send a frame ahead of it.
    if (auto sent = write_frame(*connection, FrameType::Hello, receiver_hello()); !sent) return sent.error();

    // 13-15: publish, keep alive, run.
    *slot.lock() = session;
    Result<std::thread> ping = spawn_ping_thread(session, limits.ping_interval);
    // A ping thread that could not start does not return early: the session is already published,
    // and the teardown below has to take it out of the slot.
    Error ended = ping ? run_session(std::move(reader), session, media, request) : ping.error();

    // 16-21: tear down.
    if (request.recorder) request.recorder->stop("the phone disconnected");
    session->running.store(false);
    connection->close();
    slot.lock()->reset();
    // The join waits until running is cleared and the connection closed, so the ping thread isn't
    // waited for while the session still looks alive. It cannot be left out: destroying a
    // std::thread that is still joinable ends the program.
    if (ping) ping->join();
    return ended;
}

}  // namespace quorvel::link
