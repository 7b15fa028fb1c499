// Decoding must refuse or round-trip: whatever decodes encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = quorvel::base64url_decode(text); bytes && quorvel::base64url_encode(*bytes) != text)
        std::abort();
    if (auto bytes = quorvel::base64_decode(text); bytes && quorvel::base64_encode(*bytes) != text)
        std::abort();
    return 0;
}
