/*
 * Turns an error into a non-fatal test failure, so the caller carries on with an empty vector.
 */
#include <gtest/gtest.h>

#include "encoded_stream.hpp"

namespace quorvel::testing {

std::vector<AccessUnit> encode_stream(const StreamSpec& wanted) {
    auto units = make_encoded_stream(wanted);
    if (!units) {
        ADD_FAILURE() << units.error().full();
        return {};
    }
    return std::move(*units);
}

}  // namespace quorvel::testing
