#pragma once
// The small pieces the connection, its reader and the handshake share: an
// owner for SSL objects, system errors as error values, and the sending of
// the encrypted records that a TLS state with memory buffers has waiting.
// The TLS state never touches a socket itself:
// bytes go in and out through its memory buffers, so whoever holds the state
// decides when to wait on the network (and never waits while holding a lock
// that writers need).

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "core/error.hpp"
#include "link/openssl.hpp"

namespace quorvel::link {

using SslHandle = std::unique_ptr<SSL, ossl::Deleter<SSL_free>>;

// Sends every encrypted record waiting in the state's outgoing buffer through
// `fd`, blocking until all are sent. A send error is returned as the system
// error; no SIGPIPE is raised.
Result<void> send_pending_records(SSL* ssl, int fd);

// The system error `code` as an error value ("Connection reset by peer").
Error system_error(int code);

}  // namespace quorvel::link
