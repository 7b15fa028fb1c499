#pragma once
// Owners for the OpenSSL handles the test phone holds. Each handle is freed by
// its own deleter, so no error path leaks one.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quorvel::phone {

struct SslDeleter {
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};

using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslDeleter>;
using X509Ptr = std::unique_ptr<X509, SslDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, SslDeleter>;
using BioPtr = std::unique_ptr<BIO, SslDeleter>;

// The oldest queued OpenSSL error as text ("unknown TLS error" when none is
// queued); the queue is emptied.
std::string ssl_error_text();

}  // namespace quorvel::phone
