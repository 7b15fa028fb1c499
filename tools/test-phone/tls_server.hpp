#pragma once
// The test phone's listening side: a TCP listener on a loopback address and
// the TLS 1.3 server configuration made from the phone's identity. The server
// asks every receiver for its client certificate and accepts any, as the
// phone does: trust comes from pairing, not from a chain.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "phone_identity.hpp"
#include "tls_connection.hpp"

namespace quorvel::phone {

// TLS 1.3 only, with the identity as server certificate, the client
// certificate requested and accepted whatever it is.
Result<link::ossl::SslCtx> make_server_context(const PhoneIdentity& identity);

class Listener {
public:
    // Listens on `host` (a numeric loopback address) and `port` (0 picks one).
    static Result<Listener> open(const std::string& host, std::uint16_t port);
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&&) = delete;
    ~Listener();

    std::uint16_t port() const { return port_; }
    // Waits for the next connection; absent when `stop_fd` became readable.
    // The peer's "ip:port" goes to `address`.
    Result<std::optional<int>> accept(int stop_fd, std::string& address);

private:
    Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_;
    std::uint16_t port_;
};

}  // namespace quorvel::phone
