// The log filter as the environment may hold it: parsing leaves out what it
// cannot use, never crashes compiling the message pattern or matching a
// message with it, and its most verbose level covers every target's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "storage/log_filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    std::vector<std::string> warnings;
    const LogFilter filter = LogFilter::parse(std::string_view(reinterpret_cast<const char*>(data), size), warnings);
    for (std::string_view target : {"quorvel_receiver::engine", "quorvel_app::tray", "quorvel_app"})
        if (filter.level_for(target) > filter.max_level()) std::abort();
    (void)filter.message_passes("connected to Pixel 7 at 192.0.2.7:7310");
    (void)filter.message_passes("");
    return 0;
}
