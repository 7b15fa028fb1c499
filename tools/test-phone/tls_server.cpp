/*
 * Prepares what the phone needs before a session: a TLS context holding its identity, and a
 * listening socket. Listener::open binds the socket and learns its port, and Listener::accept then
 * waits for either a receiver or the stop signal. No handshake happens here: accept gives out a
 * plain connected socket, which the caller then owns, and the context is made independently of the
 * listener.
 */
#include "tls_server.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::phone {
namespace {

// The phone trusts a receiver through pairing, so any certificate will do;
// OpenSSL still checks that the receiver holds the certificate's key.
int accept_any_certificate(int, X509_STORE_CTX*) { return 1; }

std::string address_text(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

Result<link::ossl::SslCtx> make_server_context(const PhoneIdentity& identity) {
    link::ossl::SslCtx context(SSL_CTX_new(TLS_server_method()));
    if (!context) return fail("making the TLS configuration: {}", link::ossl::error_text());
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    // A test may give the phone a key weaker than the system allows, to see the receiver refuse it.
    SSL_CTX_set_security_level(ctx, 0);
    // Comes after the security level, which OpenSSL applies when it loads a certificate. The
    // context takes references of its own, so the identity keeps its handles. The last check makes
    // sure that key and certificate belong together.
    if (SSL_CTX_use_certificate(ctx, identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity.key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return fail("using the phone's certificate: {}", link::ossl::error_text());
    // SSL_VERIFY_PEER makes the server ask for a certificate. Without the flag that demands one, a
    // receiver that sends none still completes the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, accept_any_certificate);
    // No session tickets: nothing resumes, and the server writes nothing after the handshake on its own.
    SSL_CTX_set_num_tickets(ctx, 0);
    return context;
}

Result<Listener> Listener::open(const std::string& host, std::uint16_t port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // Both pointers view the same storage, and the family is set once the text has parsed. Nothing
    // is looked up, so a name such as localhost is refused.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return fail("not a numeric address: {}", host);
    }
    int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("making a socket: {}", std::strerror(errno));
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
        // Kept because close may change errno before the message is built.
        int error = errno;
        ::close(fd);
        return fail("listening on {} port {}: {}", host, port, std::strerror(error));
    }
    // With port 0 the system picks the port at bind, so the real one has to be read back from the
    // socket.
    sockaddr_storage bound{};
    socklen_t bound_length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
    std::uint16_t chosen = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return Listener(fd, chosen);
}

// The source is left with -1, so that its destructor does not close the socket the new listener
// now owns.
Listener::Listener(Listener&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<int>> Listener::accept(int stop_fd, std::string& address) {
    for (;;) {
        pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail("waiting for a connection: {}", std::strerror(errno));
        }
        // Checked first, so a stop wins over a connection that is already waiting. The empty
        // optional is a success, not an error.
        if (waits[1].revents != 0) return std::optional<int>{};
        if (waits[0].revents == 0) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            // ECONNABORTED means that this peer left before it was accepted; the listener itself
            // still works, so the wait goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return fail("accepting a connection: {}", std::strerror(errno));
        }
        // Without TCP_NODELAY a small frame could be held back until earlier data is acknowledged.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        address = address_text(peer);
        return std::optional<int>{fd};
    }
}

}  // namespace quorvel::phone
