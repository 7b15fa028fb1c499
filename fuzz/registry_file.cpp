// The stand-in registry's file as a damaged or planted file may hold it: the
// reader refuses it or accepts it, and what it accepts writes out as a file
// that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::mf::detail;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto registry = parse_registry(text);
    if (!registry) return 0;
    const std::string written = render_registry(*registry);
    auto again = parse_registry(written);
    if (!again || render_registry(*again) != written) std::abort();
    return 0;
}
