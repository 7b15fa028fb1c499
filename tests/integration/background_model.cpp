// The stored segmentation network, run on a real photograph of a person.

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/background/model.hpp"

namespace quorvel::background {
namespace {

// Debian's scikit-image data: a portrait with a flag on the left and a model
// spacecraft on the right.
constexpr const char* photo_path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The top 512 x 288 of the 512 x 512 photo (16:9), halved to 256 x 144 by 2x2 means.
std::vector<std::uint8_t> photo_request() {
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(stbi_load(photo_path, &w, &h, &channels, 3),
                                                                 stbi_image_free);
    if (!pixels || w != 512 || h < 288) return {};
    std::vector<std::uint8_t> rgb(256 * 144 * 3);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += pixels.get()[((2 * y + dy) * w + 2 * x + dx) * 3 + c];
                rgb[(y * 256 + x) * 3 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
    return rgb;
}

struct Region {
    int x0, y0, x1, y1;  // half-open, in mask pixels
};

double mean_over(const std::vector<float>& mask, std::initializer_list<Region> regions) {
    double sum = 0;
    int count = 0;
    for (const Region& r : regions)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++count) sum += mask[y * 256 + x];
    return sum / count;
}

TEST(SegmenterTest, FindsThePersonInAPhoto) {
    const auto request = photo_request();
    if (request.empty()) GTEST_SKIP() << "no " << photo_path << " (python3-skimage)";
    auto segmenter = Segmenter::load();
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    auto mask = segmenter->segment(request);
    ASSERT_TRUE(mask.has_value()) << mask.error().full();
    ASSERT_EQ(mask->size(), segmenter_output_values);

    // Face and the suit's collar and chest; the flag and the spacecraft beside her.
    const double inside = mean_over(*mask, {{95, 35, 135, 80}, {70, 110, 140, 144}});
    const double outside = mean_over(*mask, {{0, 0, 16, 144}, {200, 0, 256, 144}});
    EXPECT_GT(inside, 0.8);
    EXPECT_LT(outside, 0.05);
    for (float p : *mask) ASSERT_TRUE(p >= 0.0f && p <= 1.0f);

    // The plan is reused: the same picture gives the same mask.
    auto again = segmenter->segment(request);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *mask);
}

TEST(SegmenterTest, RefusesARequestOfTheWrongSize) {
    auto segmenter = Segmenter::load();
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    auto result = segmenter->segment(std::vector<std::uint8_t>(1000));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full(), "segmenter input is 1000 bytes, expected 110592");
}

TEST(SegmenterTest, RefusesAnOutputOfTheWrongSize) {
    std::ifstream file(std::string(QUORVEL_FIXTURES_DIR) + "/background/short_output.onnx", std::ios::binary);
    const std::vector<unsigned char> onnx((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(onnx.empty());
    auto segmenter = Segmenter::load_from(onnx);
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    for (int i = 0; i < 2; ++i) {
        auto result = segmenter->segment(std::vector<std::uint8_t>(segmenter_input_bytes, 128));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().full(), "segmenter output has 36863 values, expected 36864");
    }
}

TEST(SegmenterTest, LoadFailureNamesTheStep) {
    const std::vector<unsigned char> garbage(64, 0xAB);
    auto segmenter = Segmenter::load_from(garbage);
    ASSERT_FALSE(segmenter.has_value());
    EXPECT_EQ(segmenter.error().message(), "reading the segmentation model");
    EXPECT_NE(segmenter.error().cause(), nullptr);
}

}  // namespace
}  // namespace quorvel::background
