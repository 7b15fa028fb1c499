// The settings reader must refuse or accept without harm, and whatever it
// accepts must write out as a file it reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "storage/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = quorvel::parse_settings(text);
    if (!settings) return 0;
    const std::string written = quorvel::serialize_settings(*settings);
    auto again = quorvel::parse_settings(written);
    if (!again || quorvel::serialize_settings(*again) != written) std::abort();
    return 0;
}
