// The paired-phones file and fingerprints as a hand-edited or damaged file
// may hold them: a reader refuses or accepts, and what it accepts is written
// and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::link;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto fingerprint = parse_fingerprint(text)) {
        auto canonical = fingerprint_text(*fingerprint);
        if (canonical.size() != 43 || parse_fingerprint(canonical).value() != *fingerprint) std::abort();
    }

    if (auto phones = parse_paired_phones(text)) {
        auto again = parse_paired_phones(paired_phones_json(*phones));
        if (!again || *again != *phones) std::abort();
    }
    return 0;
}
