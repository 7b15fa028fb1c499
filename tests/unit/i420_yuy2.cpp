#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "media/effects/colour_matrix.hpp"
#include "media/video/i420_yuy2.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Planes {
    std::size_t width, height, y_stride, chroma_stride;
    Bytes y, u, v;
    I420Picture picture() const {
        return {y.data(), y_stride, u.data(), chroma_stride, v.data(), chroma_stride, width, height};
    }
};

Planes random_planes(std::size_t width, std::size_t height, std::size_t padding, std::mt19937& rng) {
    Planes p{width, height, width + padding, width / 2 + padding, {}, {}, {}};
    auto fill = [&](Bytes& plane, std::size_t size) {
        plane.resize(size);
        for (auto& b : plane) b = static_cast<std::uint8_t>(rng());
    };
    fill(p.y, p.y_stride * height);
    fill(p.u, p.chroma_stride * ((height + 1) / 2));
    fill(p.v, p.chroma_stride * ((height + 1) / 2));
    return p;
}

// What the converter makes of the planes: each row's pixel pairs with the
// chroma of its chroma row, then the recode.
Bytes converted(const Planes& p, const ChromaMatrix* coding) {
    Bytes yuy2(p.width * 2 * p.height);
    for (std::size_t r = 0; r < p.height; ++r)
        for (std::size_t x = 0; x < p.width; x += 2) {
            std::uint8_t* out = yuy2.data() + r * p.width * 2 + 2 * x;
            out[0] = p.y[r * p.y_stride + x];
            out[1] = p.u[(r / 2) * p.chroma_stride + x / 2];
            out[2] = p.y[r * p.y_stride + x + 1];
            out[3] = p.v[(r / 2) * p.chroma_stride + x / 2];
        }
    if (coding != nullptr) convert_to_bt601_scalar(*coding, yuy2);
    return yuy2;
}

// Both routes equal the conversion followed by the recode and the split, for
// heights that end on an odd row, widths around the 32-pixel step, padded
// planes, with and without the recode and the camera picture; nothing is
// written past a row's width or past the frame.
TEST(I420ToYuy2, EqualsTheConverterThenTheRecodeThenTheSplit) {
    const auto bt709 = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(bt709);
    std::mt19937 rng(420);
    struct Case { std::size_t width, height, padding; };
    for (auto [width, height, padding] : {Case{2, 1, 0}, Case{30, 3, 2}, Case{32, 2, 0}, Case{34, 5, 6},
                                          Case{64, 1, 0}, Case{98, 9, 16}, Case{638, 7, 4}, Case{1920, 1080, 0}}) {
        const Planes planes = random_planes(width, height, padding, rng);
        const std::size_t nv12_stride = width + 6, chroma_rows = (height + 1) / 2;
        for (const ChromaMatrix* coding : {static_cast<const ChromaMatrix*>(nullptr), &*bt709}) {
            const Bytes expected = converted(planes, coding);
            Bytes y_expected(nv12_stride * height, 0xEE), uv_expected(nv12_stride * chroma_rows, 0xEE);
            yuy2_to_nv12_plain({expected.data(), width * 2, width, height},
                               {y_expected.data(), nv12_stride, uv_expected.data(), nv12_stride});
            for (auto* route : {&i420_to_yuy2, &i420_to_yuy2_plain}) {
                const std::string what = std::to_string(width) + "x" + std::to_string(height) +
                                         (coding ? " recoded" : "") + (route == &i420_to_yuy2 ? "" : " plain");
                Bytes yuy2(expected.size() + 4, 0xEE), y(y_expected.size(), 0xEE), uv(uv_expected.size(), 0xEE);
                const Nv12Target target{y.data(), nv12_stride, uv.data(), nv12_stride};
                route(planes.picture(), coding, yuy2, &target);
                EXPECT_EQ(Bytes(yuy2.begin(), yuy2.end() - 4), expected) << what;
                EXPECT_EQ(Bytes(yuy2.end() - 4, yuy2.end()), Bytes(4, 0xEE)) << what;
                EXPECT_EQ(y, y_expected) << what;
                EXPECT_EQ(uv, uv_expected) << what;

                Bytes alone(expected.size(), 0xEE);
                route(planes.picture(), coding, alone, nullptr);
                EXPECT_EQ(alone, expected) << what << " without a camera picture";
            }
        }
    }
}

// A frame shorter than the picture gets the whole rows it holds, and the
// planes only those rows.
TEST(I420ToYuy2, AShortFrameGetsTheRowsItHolds) {
    std::mt19937 rng(7);
    const Planes planes = random_planes(64, 6, 0, rng);
    const Bytes expected = converted(planes, nullptr);
    Bytes yuy2(64 * 2 * 3 + 10, 0xEE), y(64 * 6, 0xEE), uv(64 * 3, 0xEE);
    const Nv12Target target{y.data(), 64, uv.data(), 64};
    i420_to_yuy2(planes.picture(), nullptr, yuy2, &target);
    EXPECT_EQ(Bytes(yuy2.begin(), yuy2.begin() + 64 * 2 * 3), Bytes(expected.begin(), expected.begin() + 64 * 2 * 3));
    EXPECT_EQ(Bytes(yuy2.end() - 10, yuy2.end()), Bytes(10, 0xEE));
    EXPECT_EQ(Bytes(y.begin() + 64 * 3, y.end()), Bytes(64 * 3, 0xEE));
    EXPECT_EQ(Bytes(uv.begin() + 64 * 2, uv.end()), Bytes(64, 0xEE));
}

}  // namespace
}  // namespace quorvel::media
