/*
 * Turns bytes from the socket into plaintext and serves it in exact amounts. TlsStream::read
 * loops: it asks the TLS state for plaintext, and if that needs more input it receives into `raw_`
 * without the lock, feeds the bytes in under the lock and asks again. FrameReader keeps surplus
 * plaintext for the next request, so small reads seldom reach the TLS state.
 */
#include "link/tls_stream.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::link {

TlsStream::TlsStream(std::shared_ptr<Connection> connection, UniqueFd socket)
    : raw_(raw_capacity, 0), connection_(std::move(connection)), socket_(std::move(socket)) {}

Result<std::size_t> TlsStream::read(std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    for (;;) {
        {
            auto tls = connection_->tls_.lock();
            SSL* ssl = tls->ssl.get();
            // SSL_get_error also looks at the thread's error queue, so a stale entry would make a
            // harmless result look like a failure.
            ERR_clear_error();
            const int n = SSL_read(ssl, out.data(), static_cast<int>(std::min<std::size_t>(out.size(), INT32_MAX)));
            const int reason = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, n);
            // Reading can leave records to answer (alerts, key updates).
            const auto sent = send_pending_records(ssl, socket_.get());
            // Plaintext already taken out is delivered even if sending the answers failed, since
            // it could not be read again.
            if (n > 0) return static_cast<std::size_t>(n);
            if (reason == SSL_ERROR_ZERO_RETURN) return 0;
            // After a local close a failed send is expected and does not count as an error of its
            // own.
            if (!sent && !connection_->closed_locally()) return std::unexpected(sent.error());
            if (reason != SSL_ERROR_WANT_READ) {
                tls->failure = Error(ossl::error_text("the encrypted connection failed"), ErrorKind::InvalidData);
                return fail(*tls->failure);
            }
            // The end is reported only after SSL_read has had its chance at the bytes received
            // before it.
            if (tls->peer_eof && consumed_ == filled_)
                return fail(ErrorKind::UnexpectedEof, "the phone closed the connection without ending the encrypted session");
        }
        // `raw_` is refilled only once its bytes have been handed over, so a partial BIO_write
        // loses nothing: the rest goes in on the next round.
        if (consumed_ == filled_) {
            const ssize_t n = ::recv(socket_.get(), raw_.data(), raw_.size(), 0);
            // After our own shutdown the peer may answer with a reset; either way the stream is over.
            if (n == 0 || (n < 0 && errno != EINTR && connection_->closed_locally())) {
                connection_->tls_.lock()->peer_eof = true;
                continue;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                // SO_RCVTIMEO reports its time-out as a would-block.
                if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(system_error(ETIMEDOUT));
                return std::unexpected(system_error(errno));
            }
            consumed_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        auto tls = connection_->tls_.lock();
        const int taken = BIO_write(SSL_get_rbio(tls->ssl.get()), raw_.data() + consumed_,
                                    static_cast<int>(filled_ - consumed_));
        if (taken > 0) consumed_ += static_cast<std::size_t>(taken);
    }
}

FrameReader::FrameReader(TlsStream stream) : stream_(std::move(stream)) {}

// Bytes copied before an error stay in `out`, but the request as a whole has failed.
Result<void> FrameReader::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        if (position_ < filled_) {
            const std::size_t n = std::min(out.size(), filled_ - position_);
            std::memcpy(out.data(), buffer_.data() + position_, n);
            // If the buffer holds 1000 bytes and a 5-byte header is asked for, `position_` moves
            // to 5 and 995 bytes wait for the next call.
            position_ += n;
            out = out.subspan(n);
            continue;
        }
        // A request as large as the buffer bypasses it, as copying would gain nothing.
        const bool direct = out.size() >= capacity;
        // The buffer is allocated at the first read that needs it.
        if (!direct && buffer_.empty()) buffer_.resize(capacity);
        auto n = direct ? stream_.read(out) : stream_.read(buffer_);
        if (!n) return std::unexpected(n.error());
        // Even a clean end of the session is an error here, because the request is still unfilled.
        if (*n == 0) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
        if (direct) {
            out = out.subspan(*n);
        } else {
            position_ = 0;
            filled_ = *n;
        }
    }
    return {};
}

}  // namespace quorvel::link
