#pragma once
// This computer's identity towards phones: a P-256 key and a self-signed
// certificate made once and kept in identity.pem in the configuration folder
// (mode 0600, the folder 0700 when we create it). A new identity is made only
// when that file does not exist; a file that exists but cannot be read or
// parsed is an error and is never replaced, because phones know this
// computer only by its certificate's fingerprint. The Identity is immutable
// once loaded and shared by every connection.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"
#include "link/tls_config.hpp"

namespace quorvel::link {

struct Identity {
    std::shared_ptr<const TlsConfig> tls_config;
    std::shared_ptr<PairedStore> paired_store;
    Fingerprint fingerprint{};
};

// What an identity file holds: the first certificate block, the first
// private-key block ("PRIVATE KEY", "RSA PRIVATE KEY" or "EC PRIVATE KEY")
// and the certificate's fingerprint.
struct IdentityPem {
    std::vector<std::uint8_t> certificate_der;
    PrivateKeyDer private_key;
    Fingerprint fingerprint{};
};

// Fails with "no certificate: {}" or "no private key: {}", the cause being
// the PEM reader's text ("no items found" when there is no such block).
Result<IdentityPem> parse_identity_pem(std::string_view text);

// A new key and certificate as identity-file text: the CERTIFICATE block and
// then the PKCS#8 PRIVATE KEY block, lines of 64 characters ending in CR LF.
Result<std::string> make_identity_pem();

// Reads or makes <config_dir>/identity.pem, loads the paired-phones store
// beside it and builds the TLS configuration. Called once per process.
Result<std::shared_ptr<const Identity>> load_identity();
// The same with an explicit folder.
Result<std::shared_ptr<const Identity>> load_identity_in(const std::filesystem::path& dir);

}  // namespace quorvel::link
