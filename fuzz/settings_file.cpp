// settings.json as a hand-edited or damaged file may hold it: the reader
// refuses or accepts, and whatever it accepts the writer writes in a form
// the reader takes back as the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto settings = quorvel::parse_settings(text);
    if (!settings) return 0;
    auto written = quorvel::serialize_settings(*settings);
    auto again = quorvel::parse_settings(written);
    if (!again) std::abort();
    // NaN fields never survive a write, so compare what was written twice.
    if (quorvel::serialize_settings(*again) != written) std::abort();
    return 0;
}
