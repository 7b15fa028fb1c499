#pragma once
// The TLS client configuration every phone connection is made from: TLS 1.3
// only, with this computer's certificate and key presented whenever the
// phone asks for a client certificate. Phones present self-signed
// certificates, so no chain, name or date is checked: the handshake still
// proves that the phone holds the key of the certificate it sent (an RSA key
// only of 2048 to 8192 bits), and the connection then trusts the phone only
// by that certificate's fingerprint.
// Built once and shared read-only; each connection makes its own SSL from it.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "link/openssl.hpp"

namespace quorvel::link {

enum class PrivateKeyForm { Pkcs8, Pkcs1, Sec1 };

struct PrivateKeyDer {
    PrivateKeyForm form = PrivateKeyForm::Pkcs8;
    std::vector<std::uint8_t> der;
};

class TlsConfig {
public:
    // Fails when the key cannot be loaded or does not belong to the
    // certificate, with OpenSSL's reason.
    static Result<std::shared_ptr<const TlsConfig>> create(std::span<const std::uint8_t> certificate_der,
                                                           const PrivateKeyDer& key);

    // The context to make a connection's SSL from (SSL_new). The server name
    // (tls_server_name) is set per connection.
    SSL_CTX* context() const { return context_.get(); }

private:
    explicit TlsConfig(ossl::SslCtx context) : context_(std::move(context)) {}
    ossl::SslCtx context_;
};

}  // namespace quorvel::link
