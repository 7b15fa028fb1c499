#include "phone_identity.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

namespace quorvel::phone {

Fingerprint fingerprint_of_der(const std::vector<std::uint8_t>& der) {
    Fingerprint out{};
    SHA256(der.data(), der.size(), out.data());
    return out;
}

Fingerprint fingerprint_of(X509* certificate) {
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate, &der);
    if (length <= 0) return {};
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return fingerprint_of_der(bytes);
}

Result<PhoneIdentity> make_phone_identity() {
    PhoneIdentity identity;
    identity.key.reset(EVP_EC_gen("P-256"));
    if (!identity.key) return fail("making the phone's key: {}", ssl_error_text());

    identity.certificate.reset(X509_new());
    X509* cert = identity.certificate.get();
    if (cert == nullptr) return fail("making the phone's certificate: {}", ssl_error_text());
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Quorvel Test Phone"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, identity.key.get());
    if (X509_sign(cert, identity.key.get(), EVP_sha256()) <= 0)
        return fail("signing the phone's certificate: {}", ssl_error_text());

    identity.fingerprint = fingerprint_of(cert);
    return identity;
}

}  // namespace quorvel::phone
