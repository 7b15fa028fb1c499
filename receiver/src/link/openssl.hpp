#pragma once
// Owners for the OpenSSL handles the phone link uses, each freed by its own
// function when the owner goes, and the text of OpenSSL's latest error.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quorvel::link::ossl {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* handle) const {
        Free(handle);
    }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using GeneralNames = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using Asn1Integer = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER_free>>;
using Asn1Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using SslCtx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;

struct OpenSslFree {
    void operator()(void* memory) const { OPENSSL_free(memory); }
};
// Memory OpenSSL allocated for us (PEM names, DER buffers).
using Memory = std::unique_ptr<unsigned char, OpenSslFree>;
using Text = std::unique_ptr<char, OpenSslFree>;

// The reason of the most recent error in this thread's queue ("key values
// mismatch"), or `fallback` when the queue is empty; empties the queue.
std::string error_text(const char* fallback = "unknown error");

}  // namespace quorvel::link::ossl
