#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "media/effects/colour_matrix.hpp"
#include "media/video/recode_nv12.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The one pass equals the recode followed by the split, plain routes both,
// for heights that end inside a band or on an odd row, padded source and
// plane rows, and widths around the vector steps; nothing is written past a
// row's width or past the frame.
TEST(RecodeWithNv12, EqualsTheRecodeFollowedByTheSplit) {
    const auto coding = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(coding);
    std::mt19937 rng(601);
    struct Case { std::size_t width, height; };
    for (auto [width, height] : {Case{2, 1}, Case{34, 17}, Case{66, 33}, Case{320, 16}, Case{1920, 1080}}) {
        const std::size_t row = width * 2, in_stride = row + 8, out_stride = width + 6, chroma_rows = (height + 1) / 2;
        Bytes decoded(in_stride * height);
        for (auto& b : decoded) b = static_cast<std::uint8_t>(rng());

        Bytes expected(row * height);
        for (std::size_t r = 0; r < height; ++r)
            std::copy_n(decoded.begin() + static_cast<std::ptrdiff_t>(r * in_stride), row,
                        expected.begin() + static_cast<std::ptrdiff_t>(r * row));
        convert_to_bt601_scalar(*coding, expected);
        Bytes y_expected(out_stride * height, 0xEE), uv_expected(out_stride * chroma_rows, 0xEE);
        yuy2_to_nv12_plain({expected.data(), row, width, height},
                           {y_expected.data(), out_stride, uv_expected.data(), out_stride});

        Bytes recoded(row * height + 4, 0xEE), y = Bytes(y_expected.size(), 0xEE), uv = Bytes(uv_expected.size(), 0xEE);
        recode_with_nv12(*coding, {decoded.data(), in_stride, width, height}, recoded,
                         {y.data(), out_stride, uv.data(), out_stride});
        EXPECT_EQ(Bytes(recoded.begin(), recoded.end() - 4), expected) << width << "x" << height;
        EXPECT_EQ(Bytes(recoded.end() - 4, recoded.end()), Bytes(4, 0xEE)) << width << "x" << height;
        EXPECT_EQ(y, y_expected) << width << "x" << height;
        EXPECT_EQ(uv, uv_expected) << width << "x" << height;
    }
}

// Recoding a frame in place (the frame path does, before the decoder's sink
// takes it) gives the same frame and planes as recoding it into another.
TEST(RecodeWithNv12, InPlaceEqualsIntoAnotherFrame) {
    const auto coding = matrix_to_bt601(0.2126, 0.0722);
    ASSERT_TRUE(coding);
    std::mt19937 rng(709);
    struct Case { std::size_t width, height; };
    for (auto [width, height] : {Case{2, 3}, Case{62, 9}, Case{98, 21}, Case{1920, 1080}}) {
        const std::size_t row = width * 2, y_stride = width + 2, chroma_rows = (height + 1) / 2;
        Bytes frame(row * height);
        for (auto& b : frame) b = static_cast<std::uint8_t>(rng());

        Bytes expected(frame.size()), y_expected(y_stride * height, 0xEE), uv_expected(y_stride * chroma_rows, 0xEE);
        recode_with_nv12(*coding, {frame.data(), row, width, height}, expected,
                         {y_expected.data(), y_stride, uv_expected.data(), y_stride});
        Bytes y(y_expected.size(), 0xEE), uv(uv_expected.size(), 0xEE);
        recode_with_nv12(*coding, {frame.data(), row, width, height}, frame, {y.data(), y_stride, uv.data(), y_stride});
        EXPECT_EQ(frame, expected) << width << "x" << height;
        EXPECT_EQ(y, y_expected) << width << "x" << height;
        EXPECT_EQ(uv, uv_expected) << width << "x" << height;
    }
}

}  // namespace
}  // namespace quorvel::media
