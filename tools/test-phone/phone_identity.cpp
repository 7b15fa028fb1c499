#include "phone_identity.hpp"

#include <span>

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace quorvel::phone {

using link::ossl::error_text;

Fingerprint fingerprint_of(X509* certificate) {
    unsigned char* raw = nullptr;
    int length = i2d_X509(certificate, &raw);
    link::ossl::Memory der(raw);
    if (length <= 0) return {};
    return link::certificate_fingerprint(std::span(der.get(), static_cast<std::size_t>(length)));
}

Result<PhoneIdentity> make_phone_identity(unsigned rsa_bits) {
    PhoneIdentity identity;
    identity.key.reset(rsa_bits == 0 ? EVP_EC_gen("P-256") : EVP_RSA_gen(rsa_bits));
    if (!identity.key) return fail("making the phone's key: {}", error_text());

    identity.certificate.reset(X509_new());
    X509* cert = identity.certificate.get();
    if (cert == nullptr) return fail("making the phone's certificate: {}", error_text());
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
        return fail("signing the phone's certificate: {}", error_text());

    identity.fingerprint = fingerprint_of(cert);
    return identity;
}

}  // namespace quorvel::phone
