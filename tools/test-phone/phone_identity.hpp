#pragma once
// The test phone's own identity: a P-256 key and a self-signed certificate
// made fresh at every start, as a phone app would make once. Its fingerprint
// (SHA-256 of the certificate's DER) is what the receiver pins.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "ssl_handles.hpp"

namespace quorvel::phone {

using Fingerprint = std::array<std::uint8_t, 32>;

// SHA-256 of a DER certificate.
Fingerprint fingerprint_of_der(const std::vector<std::uint8_t>& der);
// SHA-256 of a certificate's DER encoding.
Fingerprint fingerprint_of(X509* certificate);

struct PhoneIdentity {
    PkeyPtr key;
    X509Ptr certificate;
    Fingerprint fingerprint{};
};

// A new P-256 key and a self-signed certificate for it (CN "Quorvel Test Phone").
Result<PhoneIdentity> make_phone_identity();

}  // namespace quorvel::phone
