#pragma once
// The test phone's own identity: a key (P-256 unless a test asks for an RSA
// one) and a self-signed certificate, made fresh at every start or kept in a
// file across starts, as a phone app makes it once. Its fingerprint
// (SHA-256 of the certificate's DER) is what the receiver pins.

#include <filesystem>

#include "core/error.hpp"
#include "link/fingerprint.hpp"
#include "link/openssl.hpp"

namespace quorvel::phone {

using link::Fingerprint;

// The fingerprint of a certificate (of its DER encoding).
Fingerprint fingerprint_of(X509* certificate);

struct PhoneIdentity {
    link::ossl::PKey key;
    link::ossl::X509Ptr certificate;
    Fingerprint fingerprint{};
};

// A new key (P-256, or RSA of `rsa_bits` when that is not 0) and a
// self-signed certificate for it (CN "Quorvel Test Phone").
Result<PhoneIdentity> make_phone_identity(unsigned rsa_bits = 0);

// The identity kept in `file` (the key's and the certificate's PEM blocks);
// when the file does not exist, a new one as above, written there (mode 0600).
Result<PhoneIdentity> keep_phone_identity(const std::filesystem::path& file, unsigned rsa_bits = 0);

}  // namespace quorvel::phone
