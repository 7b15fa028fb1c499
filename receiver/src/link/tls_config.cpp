/*
 * Builds the OpenSSL client context that connections share. TlsConfig::create first fixes
 * protocol, algorithms and the certificate callback, then loads this computer's certificate and
 * key, and hands out the context only if each step succeeded. A failure on the way returns
 * OpenSSL's reason, and the owning handles free what was made so far.
 */
#include "link/tls_config.hpp"

#include <openssl/err.h>

namespace quorvel::link {
namespace {

constexpr const char* cipher_suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* groups = "X25519:P-256:P-384";
// TLS 1.3 permits the rsa_pkcs1 schemes only for signatures inside certificates; the handshake's
// own signature has to use one of the others.
constexpr const char* signature_schemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// The RSA key sizes the offered RSA signature schemes are verified with.
constexpr int min_rsa_bits = 2048;
constexpr int max_rsa_bits = 8192;

// Every chain is accepted here; OpenSSL still checks the CertificateVerify
// signature against the certificate's key, and the caller checks the
// fingerprint after the handshake. Only the phone's own key is looked at: an
// RSA key of a size the signature schemes do not verify fails the handshake.
int accept_any_certificate(int, X509_STORE_CTX* store) {
    // Depth 0 is the phone's own certificate; issuers further up the chain are passed without a
    // look.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    EVP_PKEY* key = certificate == nullptr ? nullptr : X509_get0_pubkey(certificate);
    if (key == nullptr || !(EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"))) return 1;
    const int bits = EVP_PKEY_get_bits(key);
    // Both bounds are inclusive: 2048 and 8192 bits pass, 1024 fails. Keys that are not RSA have
    // already returned above.
    if (bits >= min_rsa_bits && bits <= max_rsa_bits) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

// Returns null when the bytes do not parse in the stated form. The d2i functions advance the
// pointer they are given, so they work on the local `at` and the caller's key stays unchanged.
ossl::PKey load_key(const PrivateKeyDer& key) {
    const unsigned char* at = key.der.data();
    const long size = static_cast<long>(key.der.size());
    switch (key.form) {
    case PrivateKeyForm::Pkcs8: {
        ossl::Pkcs8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, size));
        if (!info) return nullptr;
        // The PKCS#8 wrapper is only an intermediate step: the key made from it is independent, so
        // `info` may be freed on return.
        return ossl::PKey(EVP_PKCS82PKEY(info.get()));
    }
    case PrivateKeyForm::Pkcs1: return ossl::PKey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &at, size));
    case PrivateKeyForm::Sec1: return ossl::PKey(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &at, size));
    }
    return nullptr;
}

}  // namespace

Result<std::shared_ptr<const TlsConfig>> TlsConfig::create(std::span<const std::uint8_t> certificate_der,
                                                           const PrivateKeyDer& key) {
    // OpenSSL's error queue belongs to the thread and keeps old entries, which could otherwise be
    // reported as the reason for a failure here.
    ERR_clear_error();
    ossl::SslCtx context(SSL_CTX_new(TLS_client_method()));
    if (!context) return fail("{}", ossl::error_text());
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(context.get(), cipher_suites) != 1 ||
        SSL_CTX_set1_groups_list(context.get(), groups) != 1 ||
        SSL_CTX_set1_sigalgs_list(context.get(), signature_schemes) != 1)
        return fail("{}", ossl::error_text());
    // Without SSL_VERIFY_PEER a client carries on whatever the verification result, so the
    // callback's refusal of an RSA key would not end the handshake.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, accept_any_certificate);

    const unsigned char* at = certificate_der.data();
    ossl::X509Ptr certificate(d2i_X509(nullptr, &at, static_cast<long>(certificate_der.size())));
    if (!certificate) return fail("{}", ossl::error_text("the certificate cannot be parsed"));
    ossl::PKey private_key = load_key(key);
    if (!private_key) return fail("{}", ossl::error_text("the private key cannot be loaded"));
    // The context takes its own references to certificate and key, so the local handles can
    // release theirs. The last call compares the two public halves.
    if (SSL_CTX_use_certificate(context.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), private_key.get()) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1)
        return fail("{}", ossl::error_text("the private key does not belong to the certificate"));
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<const TlsConfig>(new TlsConfig(std::move(context)));
}

}  // namespace quorvel::link
