// The segmentation network's input made from a camera frame.

#include <gtest/gtest.h>

#include <random>

#include "media/background/composite.hpp"
#include "media/background/model_input.hpp"
#include "media/effects/conversions.hpp"

namespace quorvel::background {
namespace {

// The picture of the plain rules, for frames larger, smaller and of other
// aspects than the mask, odd sides and too narrow for a pair, one input
// reused across sizes.
TEST(ModelInputTest, EqualsThePlainPickAndConversion) {
    const std::pair<std::size_t, std::size_t> sizes[] = {{1920, 1080}, {1280, 720}, {643, 361}, {256, 144},
                                                         {100, 50},   {3, 200},    {2, 1},     {1, 5},
                                                         {1920, 1080}};
    std::mt19937 rng(5);
    ModelInput input;
    for (auto [w, h] : sizes) {
        std::vector<std::uint8_t> frame(w * h * 2);
        for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
        const auto plain =
            media::yuy2_to_rgb(media::scale_yuy2(frame, w, h, mask_width, mask_height), mask_width, mask_height);
        ASSERT_EQ(input.make(frame, w, h), plain) << w << "x" << h;
    }
}

}  // namespace
}  // namespace quorvel::background
