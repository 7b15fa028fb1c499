/*
 * Makes, stores and reloads the key and self-signed certificate that identify the phone. A stored
 * identity goes through the same PEM layout both ways, key first and certificate second, and its
 * fingerprint is computed again from the certificate instead of being saved.
 */
#include "phone_identity.hpp"

#include <span>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "core/files.hpp"

namespace quorvel::phone {

using link::ossl::error_text;

// Given a null pointer, `i2d_X509` allocates the buffer itself, and `der` then frees it on every
// path. A certificate that cannot be encoded gives a value-initialised fingerprint, not an error.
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
    // Starting a day in the past keeps the certificate valid for a receiver whose clock runs up to
    // 24 hours behind.
    X509_gmtime_adj(X509_getm_notBefore(cert), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Quorvel Test Phone"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires. All fields must
    // be set before signing, because the signature covers them.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, identity.key.get());
    if (X509_sign(cert, identity.key.get(), EVP_sha256()) <= 0)
        return fail("signing the phone's certificate: {}", error_text());

    // Taken after signing, since the DER encoding includes the signature.
    identity.fingerprint = fingerprint_of(cert);
    return identity;
}

Result<PhoneIdentity> keep_phone_identity(const std::filesystem::path& file, unsigned rsa_bits) {
    auto text = read_file(file);
    // Only a missing file leads to a new identity. Any other read error is returned, so a file
    // that exists but cannot be read is not replaced.
    if (!text && !text.error().is(ErrorKind::NotFound)) return fail(text.error());
    if (!text) {
        auto made = make_phone_identity(rsa_bits);
        if (!made) return made;
        link::ossl::Bio out(BIO_new(BIO_s_mem()));
        if (!out || PEM_write_bio_PrivateKey(out.get(), made->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
            PEM_write_bio_X509(out.get(), made->certificate.get()) != 1)
            return fail("writing the phone's identity: {}", error_text());
        char* bytes = nullptr;
        // `bytes` points into memory that `out` owns, so it must be used while `out` lives.
        const long size = BIO_get_mem_data(out.get(), &bytes);
        auto written = replace_file(file, unique_temp_path(file), std::string_view(bytes, std::size_t(size)), 0600);
        if (!written) return fail(written.error().wrap("keeping the phone's identity in " + file.string()));
        return made;
    }
    // An existing file decides the kind of key; `rsa_bits` has no effect on this path.
    link::ossl::Bio in(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    PhoneIdentity identity;
    // Both reads move forward through the same buffer and skip blocks of other kinds, so a
    // certificate placed before the key would be passed over.
    identity.key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    identity.certificate.reset(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!identity.key || !identity.certificate)
        return fail("reading the phone's identity from {}: {}", file.string(), error_text());
    // Catches a file whose two blocks are each readable but do not belong together.
    if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1)
        return fail("the phone's identity in {} has a certificate of another key", file.string());
    identity.fingerprint = fingerprint_of(identity.certificate.get());
    return identity;
}

}  // namespace quorvel::phone
