/*
 * Moves encrypted bytes from a TLS state's memory buffer to the socket and turns errno values into
 * errors, with ETIMEDOUT kept apart as a time-out.
 */
#include "link/tls_io.hpp"

#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvel::link {

Error system_error(int code) {
    return Error(std::strerror(code), code == ETIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Other);
}

Result<void> send_pending_records(SSL* ssl, int fd) {
    BIO* out = SSL_get_wbio(ssl);
    std::vector<char> chunk;
    while (const std::size_t pending = BIO_ctrl_pending(out)) {
        chunk.resize(pending);
        // Reading removes the bytes from the buffer, so after a failed send the unsent rest is
        // lost and the TLS stream cannot continue.
        const int taken = BIO_read(out, chunk.data(), static_cast<int>(pending));
        if (taken <= 0) break;
        // send may accept only part of the chunk.
        for (std::size_t sent = 0; sent < static_cast<std::size_t>(taken);) {
            const ssize_t n = ::send(fd, chunk.data() + sent, static_cast<std::size_t>(taken) - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(system_error(errno));
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    return {};
}

}  // namespace quorvel::link
