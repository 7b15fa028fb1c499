// What a user may type as a phone's address: the parser refuses it or gives
// a socket address whose text form reads back to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "panels/address_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto address = quorvel::app::parse_typed_address(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!address) return 0;
    auto again = quorvel::app::parse_typed_address(address->to_string());
    if (!again || !(*again == *address)) std::abort();
    return 0;
}
