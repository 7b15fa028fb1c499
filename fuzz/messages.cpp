// Every wire record read from hostile bytes: a reader refuses or accepts,
// never throws or crashes, and whatever it accepts the receiver can write
// and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/messages.hpp"

namespace {

template <typename T>
void check(std::span<const std::uint8_t> payload) {
    using namespace quorvel::link;
    auto record = read_record<T>(payload);
    if (!record) return;
    auto again = read_record<T>(write_record(*record));
    if (!again || !(*again == *record)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::link;
    if (size == 0) return 0;
    std::span<const std::uint8_t> payload(data + 1, size - 1);
    switch (data[0] % 13) {
        case 0: check<Hello>(payload); break;
        case 1: check<Capabilities>(payload); break;
        case 2: check<State>(payload); break;
        case 3: check<StreamFormat>(payload); break;
        case 4: check<AudioFormat>(payload); break;
        case 5: check<Control>(payload); break;
        case 6: check<Ping>(payload); break;
        case 7: check<PairRequest>(payload); break;
        case 8: check<PairProof>(payload); break;
        case 9: check<PairResult>(payload); break;
        case 10: check<ErrorMsg>(payload); break;
        case 11: check<Camera>(payload); break;
        case 12: (void)read_pong_time(payload); break;
    }
    return 0;
}
