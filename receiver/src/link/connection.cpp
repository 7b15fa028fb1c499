/*
 * Encrypts outgoing frames into TLS records, sends them on the socket and tears the connection
 * down. Plaintext goes through SSL_write into a memory buffer, and send_pending_records moves the
 * records on to the descriptor, both under one hold of the TLS lock. A fatal write error is kept
 * in the locked state, so later writes report it instead of using the SSL object again. Closing
 * goes ahead even while a writer has that lock.
 */
#include "link/connection.hpp"

#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include "core/invariant.hpp"

namespace quorvel::link {
namespace {

// One TLS record's worth of plaintext at a time, so a large frame never sits
// encrypted in memory as a whole before it is sent.
constexpr std::size_t write_chunk = 16 * 1024;

}  // namespace

Connection::Connection(UniqueFd socket, SslHandle ssl, const Fingerprint& phone_fingerprint)
    : socket_(std::move(socket)), tls_(TlsState{std::move(ssl)}), phone_fingerprint_(phone_fingerprint) {}

Result<void> Connection::write_all(std::span<const std::uint8_t> bytes) {
    auto tls = tls_.lock();
    SSL* ssl = tls->ssl.get();
    for (std::size_t done = 0; done < bytes.size();) {
        if (tls->failure) return fail(tls->failure->wrap("the encrypted connection failed earlier"));
        // A frame of 40,000 bytes goes out as 16,384, 16,384 and 7,232; the cap also keeps the
        // length within an int.
        const int length = static_cast<int>(std::min(write_chunk, bytes.size() - done));
        ERR_clear_error();
        const int taken = SSL_write(ssl, bytes.data() + done, length);
        if (taken <= 0) {
            const int reason = SSL_get_error(ssl, taken);
            // Nothing was taken, so `done` stays put and the same chunk is offered again.
            if (reason == SSL_ERROR_SYSCALL && errno == EINTR) continue;
            if (reason == SSL_ERROR_ZERO_RETURN || reason == SSL_ERROR_WANT_WRITE)
                return fail(ErrorKind::WriteZero, "failed to write whole buffer");
            tls->failure = Error(ossl::error_text("the encrypted connection is closed"), ErrorKind::InvalidData);
            return fail(*tls->failure);
        }
        done += static_cast<std::size_t>(taken);
        if (auto sent = send_pending_records(ssl, socket_.get()); !sent) return sent;
    }
    return send_pending_records(ssl, socket_.get());
}

void Connection::close() {
    // Set before the shutdown below, so a reader woken by it already sees closed_locally() as
    // true.
    closed_.store(true);
    try {
        if (auto tls = tls_.try_lock()) {
            SSL* ssl = (*tls)->ssl.get();
            ERR_clear_error();
            // SSL_shutdown must not follow a fatal error. A result of 0 counts as success: our
            // alert is written and the phone's has not arrived yet.
            if (!(*tls)->failure && SSL_shutdown(ssl) >= 0) {
                // One write, never a wait: a full socket just loses the alert.
                BIO* out = SSL_get_wbio(ssl);
                std::vector<char> alert(BIO_ctrl_pending(out));
                const int n = alert.empty() ? 0 : BIO_read(out, alert.data(), static_cast<int>(alert.size()));
                if (n > 0) (void)::send(socket_.get(), alert.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            ERR_clear_error();
        }
    } catch (const InvariantBroken&) {
        // A poisoned lock: skip the alert, still shut the socket down.
    }
    ::shutdown(socket_.get(), SHUT_RDWR);
}

Result<void> Connection::set_receive_timeout(std::chrono::milliseconds timeout) {
    timeval value{};
    // 1,500 ms becomes 1 s and 500,000 µs; a zero time-out makes receives wait without limit.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        return std::unexpected(system_error(errno));
    return {};
}

}  // namespace quorvel::link
