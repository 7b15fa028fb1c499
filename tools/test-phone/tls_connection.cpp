/*
 * Runs TLS over a socket by moving the bytes itself: received bytes go into the `in` buffer,
 * SSL_read takes plaintext from there, and what OpenSSL leaves in `out` goes to the socket through
 * flush_locked under the same lock. A connection reaches its user only after accept has finished
 * the handshake; from then on one thread may read while others write. close first sets an event
 * that frees a sender stuck on a full socket, because it needs that sender's lock for the TLS
 * close.
 */
#include "tls_connection.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::phone {
namespace {

// Need not hold a whole record: a full TLS record is a little over 16384 bytes with its header and
// tag, and the loops receive again until OpenSSL has enough.
constexpr std::size_t kReceiveChunk = 16 * 1024;

// Sends everything, waiting while the socket is full; once `closing_fd` is
// readable a full socket means the receiver has stopped reading, and the
// send gives up instead of holding the connection's lock for good.
Result<void> send_all(int fd, int closing_fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // MSG_DONTWAIT makes a full socket return EAGAIN, so that the waiting happens in poll,
        // where `closing_fd` can end it. MSG_NOSIGNAL gives an error instead of a SIGPIPE when the
        // peer is gone. A short send moves on: 400 taken of 1000 leaves 600 for the next round.
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("sending: {}", std::strerror(errno));
        pollfd waits[2] = {{fd, POLLOUT, 0}, {closing_fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail("sending: {}", std::strerror(errno));
        }
        // Room in the socket wins over closing, so a frame is still finished while the receiver
        // reads. A socket error also sets the first revents, and the next send reports it.
        if (waits[0].revents == 0 && waits[1].revents != 0)
            return fail("sending: the connection is closing and the receiver is not reading");
    }
    return {};
}

}  // namespace

// A failed eventfd leaves -1 here; accept checks for it, as a constructor returns no result.
TlsConnection::TlsConnection(int fd, SslPtr ssl, BIO* in, BIO* out)
    : fd_(fd), closing_fd_(::eventfd(0, EFD_CLOEXEC)), state_(State{std::move(ssl), in, out}) {}

TlsConnection::~TlsConnection() {
    ::close(fd_);
    if (closing_fd_ >= 0) ::close(closing_fd_);
}

// The socket is closed here if the TLS state cannot be made, and by the connection's destructor
// after that, so the caller must not close it on failure.
Result<std::unique_ptr<TlsConnection>> TlsConnection::accept(SSL_CTX* context, int fd, std::string address,
                                                             int stop_fd, int handshake_limit_ms) {
    SslPtr ssl(SSL_new(context));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl || in == nullptr || out == nullptr) {
        // BIO_free accepts null, so this frees whichever buffer was made.
        BIO_free(in);
        BIO_free(out);
        ::close(fd);
        return fail("making the TLS state: {}", link::ossl::error_text());
    }
    // From here the SSL owns both buffers and frees them; `in` and `out` are only borrowed.
    SSL_set_bio(ssl.get(), in, out);
    SSL_set_accept_state(ssl.get());
    std::unique_ptr<TlsConnection> connection(new TlsConnection(fd, std::move(ssl), in, out));
    if (connection->closing_fd_ < 0) return fail("making the closing event: {}", std::strerror(errno));
    connection->peer_.address = std::move(address);

    std::vector<std::uint8_t> raw(kReceiveChunk);
    {
        auto state = connection->state_.lock();
        for (;;) {
            // SSL_get_error also looks at the thread's error queue, so a leftover entry would make
            // a plain need for more bytes look like a failure.
            ERR_clear_error();
            int done = SSL_do_handshake(state->ssl.get());
            int reason = SSL_get_error(state->ssl.get(), done);
            std::string text = done == 1 ? "" : link::ossl::error_text();
            // Sent before the result is judged: the receiver may be waiting for this reply, and a
            // failed handshake may have left an alert that explains it.
            if (auto flushed = connection->flush_locked(*state); !flushed) return fail(flushed.error());
            if (done == 1) break;
            if (reason != SSL_ERROR_WANT_READ) return fail("TLS handshake failed: {}", text);
            pollfd waits[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            int ready = ::poll(waits, 2, handshake_limit_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail("TLS handshake failed: {}", std::strerror(errno));
            if (ready == 0) return fail("TLS handshake failed: the receiver said nothing for {} ms", handshake_limit_ms);
            if (waits[1].revents != 0) return fail("TLS handshake stopped");
            ssize_t got = ::recv(fd, raw.data(), raw.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail("TLS handshake failed: {}", std::strerror(errno));
            if (got == 0) return fail("the receiver closed the connection during the TLS handshake");
            BIO_write(state->in, raw.data(), static_cast<int>(got));
        }
        SSL* s = state->ssl.get();
        if (const char* name = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name)) connection->peer_.server_name = name;
        // SSL_get1_peer_certificate returns a reference of its own, which the owner releases; null
        // leaves the fingerprint absent.
        if (link::ossl::X509Ptr cert{SSL_get1_peer_certificate(s)}) connection->peer_.fingerprint = fingerprint_of(cert.get());
    }
    return connection;
}

Result<void> TlsConnection::flush_locked(State& state) {
    char* data = nullptr;
    // `data` points into the buffer itself, so the buffer is reset only after the send.
    long size = BIO_get_mem_data(state.out, &data);
    if (size <= 0) return {};
    auto sent = send_all(fd_, closing_fd_, reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
    (void)BIO_reset(state.out);
    // Part of a record may be on the wire: nothing more can follow it.
    if (!sent) state.broken = true;
    return sent;
}

// Tries SSL_read before the socket, because one receive can bring several records; waiting first
// could block with plaintext already at hand. The lock is released before recv.
Result<std::size_t> TlsConnection::read_some(std::span<std::uint8_t> out) {
    std::vector<std::uint8_t> raw(kReceiveChunk);
    for (;;) {
        {
            auto state = state_.lock();
            ERR_clear_error();
            int got = SSL_read(state->ssl.get(), out.data(), static_cast<int>(out.size()));
            int reason = SSL_get_error(state->ssl.get(), got);
            std::string text = got > 0 ? "" : link::ossl::error_text();
            // Reading may leave records to send (alerts, key updates).
            if (auto flushed = flush_locked(*state); !flushed && got <= 0) return fail(flushed.error());
            if (got > 0) return static_cast<std::size_t>(got);
            if (reason == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
            if (reason != SSL_ERROR_WANT_READ) return fail("TLS read failed: {}", text);
        }
        // Once the end was seen, later calls fail here without another recv.
        if (ended_) return fail("the connection ended without a TLS close");
        ssize_t got = ::recv(fd_, raw.data(), raw.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("receiving: {}", std::strerror(errno));
        if (got == 0) {
            ended_ = true;
            continue;
        }
        auto state = state_.lock();
        BIO_write(state->in, raw.data(), static_cast<int>(got));
    }
}

// Encrypting and sending share one hold of the lock because TLS numbers its records: sent in
// another order, they would not decrypt.
Result<void> TlsConnection::write_all(std::span<const std::uint8_t> bytes) {
    auto state = state_.lock();
    // SSL_write is undefined for a length of zero, so an empty write only flushes.
    if (!bytes.empty()) {
        ERR_clear_error();
        int taken = SSL_write(state->ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (taken <= 0) return fail("TLS write failed: {}", link::ossl::error_text());
    }
    return flush_locked(*state);
}

// The order matters: the event comes before the lock, which a stuck writer may hold, and the
// socket shutdown comes last so that the TLS close can still go out.
void TlsConnection::close() {
    // Every holder of the lock lets go soon once the closing event is set: a
    // writer finishes its frame, or gives up when the receiver is not reading.
    std::uint64_t one = 1;
    (void)::write(closing_fd_, &one, sizeof one);
    {
        auto state = state_.lock();
        if (!state->broken) {
            SSL_shutdown(state->ssl.get());
            (void)flush_locked(*state);
        }
    }
    ::shutdown(fd_, SHUT_RDWR);
}

void TlsConnection::drop() { ::shutdown(fd_, SHUT_RDWR); }

// Bytes between `begin_` and `end_` stay for the next call: with 300 buffered, a read of 5 leaves
// 5 to 300. A refill happens only when that range is empty, so it overwrites nothing unread. A TLS
// close before `out` is full is an error, even with no byte filled; an empty `out` succeeds
// without reading.
Result<void> TlsReader::read_exact(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (begin_ == end_) {
            auto got = connection_.read_some(buffer_);
            if (!got) return fail(got.error());
            if (*got == 0) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
            begin_ = 0;
            end_ = *got;
        }
        std::size_t take = std::min(out.size() - filled, end_ - begin_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), take, out.begin() + static_cast<std::ptrdiff_t>(filled));
        begin_ += take;
        filled += take;
    }
    return {};
}

}  // namespace quorvel::phone
