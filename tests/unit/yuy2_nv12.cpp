#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n, std::mt19937& rng) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

TEST(Yuy2ToNv12, CopiesLumaAndTakesChromaFromTheEvenRows) {
    // Two rows of two pairs: Y0 U Y1 V.
    const Bytes yuy2{1, 10, 2, 20, 3, 30, 4, 40,  //
                     5, 50, 6, 60, 7, 70, 8, 80};
    Bytes y(8, 0xEE), uv(4, 0xEE);
    yuy2_to_nv12({yuy2.data(), 8, 4, 2}, {y.data(), 4, uv.data(), 4});
    EXPECT_EQ(y, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(uv, (Bytes{10, 20, 30, 40}));
}

// The 256-bit route (where this processor has it) and the 128-bit one equal
// the plain one for widths around their 16- and 32-pixel steps, odd heights
// and padded rows, and write nothing past a row's width.
TEST(Yuy2ToNv12, TheWideRoutesEqualThePlainOne) {
    std::mt19937 rng(25);
    struct Case { std::size_t width, height; };
    using Route = void (*)(const Yuy2Picture&, const Nv12Target&);
    const std::pair<const char*, Route> routes[] = {{"widest", yuy2_to_nv12}, {"128-bit", yuy2_to_nv12_sse2}};
    for (auto [width, height] : {Case{2, 1}, Case{14, 3}, Case{16, 2}, Case{18, 3}, Case{30, 3}, Case{32, 2},
                                 Case{34, 5}, Case{64, 4}, Case{66, 7}, Case{638, 9}, Case{1920, 1080}})
        for (const auto& [name, route] : routes) {
            SCOPED_TRACE(name);
            const std::size_t in_stride = width * 2 + 6, out_stride = width + 10, chroma_rows = (height + 1) / 2;
            const Bytes yuy2 = random_bytes(in_stride * height, rng);
            Bytes y_plain(out_stride * height, 0xEE), uv_plain(out_stride * chroma_rows, 0xEE);
            Bytes y_wide = y_plain, uv_wide = uv_plain;
            yuy2_to_nv12_plain({yuy2.data(), in_stride, width, height},
                               {y_plain.data(), out_stride, uv_plain.data(), out_stride});
            route({yuy2.data(), in_stride, width, height}, {y_wide.data(), out_stride, uv_wide.data(), out_stride});
            EXPECT_EQ(y_wide, y_plain) << width << "x" << height;
            EXPECT_EQ(uv_wide, uv_plain) << width << "x" << height;
            // The last chroma row comes from the last even row.
            const std::size_t last = (height - 1) & ~std::size_t{1};
            EXPECT_EQ(uv_wide[(chroma_rows - 1) * out_stride + width - 1], yuy2[last * in_stride + 2 * width - 1]);
            EXPECT_EQ(y_wide[out_stride - 1], 0xEE) << "padding written at " << width;
        }
}

}  // namespace
}  // namespace quorvel::media
