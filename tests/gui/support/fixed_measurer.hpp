#pragma once
// A text measurer with a fixed advance per character, for layout tests that
// need exact numbers: width = code points x advance, height = the size.

#include <string_view>

#include "theme/fonts.hpp"

namespace quorvel::testing {

class FixedMeasurer final : public app::TextMeasurer {
public:
    explicit FixedMeasurer(float advance = 7.0f) : advance_(advance) {}
    ImVec2 measure(app::Family, float size, std::string_view text) const override {
        std::size_t points = 0;
        for (unsigned char c : text) points += (c & 0xC0) != 0x80;
        return ImVec2(static_cast<float>(points) * advance_, size);
    }

private:
    float advance_;
};

}  // namespace quorvel::testing
