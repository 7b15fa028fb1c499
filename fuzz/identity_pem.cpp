// identity.pem as a damaged or hand-edited file may hold it: the PEM reader
// and the TLS set-up that takes its certificate and key refuse it or accept
// it, and an accepted file's fingerprint is its certificate's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/fingerprint.hpp"
#include "link/identity.hpp"
#include "link/tls_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::link;
    auto pem = parse_identity_pem(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!pem) return 0;
    if (pem->fingerprint != certificate_fingerprint(pem->certificate_der)) std::abort();
    (void)TlsConfig::create(pem->certificate_der, pem->private_key);
    return 0;
}
