// Loading the background picture: built-in ids, files, limits, shrinking and
// the rule that only a still-wanted outcome is kept.

#include <gtest/gtest.h>

#include <fstream>

#include "core/files.hpp"
#include "media/background/builtin.hpp"
#include "media/background/composite.hpp"
#include "media/background/image_loader.hpp"
#include "media/background/processor.hpp"
#include "fifo_in_place.hpp"
#include "temp_dir.hpp"

namespace quorvel::background {
namespace {

// Checks the background picture loader from request to kept outcome, using pictures built in
// memory, fixture files and built-in ids. BMP bytes are written to a temporary directory, and a
// request is placed in a shared record that the loader works through on the test's own thread. The
// outcome is read back from that record as either a YUY2 frame or an error text. The decoding and
// shrinking steps are also called directly, where exact sizes and values matter.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A 24-bit BMP of one colour; with `header_only` the pixel rows are left out.
std::vector<std::uint8_t> bmp(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              bool header_only = false) {
    // BMP rows are padded to a multiple of four bytes: 30 pixels take 90 bytes, so the stride is
    // 92.
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> out = {'B', 'M'};
    // The size counts the pixel rows even when they are left out, so a header-only file claims
    // more bytes than it holds.
    put32(out, 54 + stride * h);
    put32(out, 0);
    // Pixels start after the 14-byte file header and the 40-byte info header.
    put32(out, 54);
    put32(out, 40);
    put32(out, w);
    // A positive height means the rows run bottom to top, which makes no difference in a picture
    // of one colour.
    put32(out, h);
    put16(out, 1);
    put16(out, 24);
    for (std::uint32_t v : {0u, stride * h, 2835u, 2835u, 0u, 0u}) put32(out, v);
    if (header_only) return out;
    for (std::uint32_t y = 0; y < h; ++y) {
        // BMP stores blue first, hence the reversed order.
        for (std::uint32_t x = 0; x < w; ++x) out.insert(out.end(), {b, g, r});
        out.resize(out.size() + (stride - w * 3), 0);
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are flushed before a
    // test hands the path to the loader.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs the loader on this thread for one request and returns the kept outcome.
std::optional<ImageOutcome> load_once(const std::string& path, std::size_t w, std::size_t h,
                                      std::uint64_t wanted = 1) {
    auto shared = std::make_shared<ImageShared>();
    {
        // The lock ends with this block, because the loader works on the same record.
        auto record = shared->record.lock();
        record->request_seq = 1;
        record->request_path = path;
        // An outcome is kept only if this equals the request's number, 1; another value plays a
        // request that was replaced or stopped.
        record->wanted_seq = wanted;
        // Set as if a loader thread had been started; the loader clears it before it returns,
        // which is checked below.
        record->running = true;
    }
    run_image_loader(shared, w, h);
    auto record = shared->record.lock();
    EXPECT_FALSE(record->running);
    EXPECT_FALSE(record->request_path.has_value());
    if (record->result) {
        EXPECT_EQ(record->result_seq, 1u);
    }
    return record->result;
}

// Gives every outcome a printable form. The bracketed placeholders match none of the expected
// error texts, so a wrong kind of outcome fails the comparison and shows what came instead.
std::string error_of(const std::optional<ImageOutcome>& outcome) {
    if (!outcome) return "(no outcome)";
    if (const auto* text = std::get_if<std::string>(&*outcome)) return *text;
    return "(a frame)";
}

TEST(ImageLoaderTest, BuiltinPictureIsRenderedAtTheOutputSize) {
    const auto outcome = load_once("builtin:studio", 1280, 720);
    ASSERT_TRUE(outcome.has_value());
    const auto* frame = std::get_if<std::vector<std::uint8_t>>(&*outcome);
    ASSERT_NE(frame, nullptr) << error_of(outcome);
    const auto rgba = render_builtin_background("studio", 1280, 720);
    // Source and output sizes are equal, so the expected frame is the rendered picture merely
    // converted to YUY2.
    EXPECT_EQ(*frame, rgba_to_yuy2_cover(*rgba, 1280, 720, 1280, 720));
}

TEST(ImageLoaderTest, FilePictureCoversTheFrame) {
    testing::TempDir dir;
    const auto path = dir.path() / "red.bmp";
    write_file(path, bmp(30, 20, 255, 0, 0));
    const auto outcome = load_once(path.string(), 16, 8);
    const auto* frame = std::get_if<std::vector<std::uint8_t>>(&*outcome);
    ASSERT_NE(frame, nullptr) << error_of(outcome);
    ASSERT_EQ(frame->size(), 16u * 8 * 2);
    // One YUY2 pair is Y, U, Y, V, here limited-range red. The 30 x 20 picture is less wide in
    // shape than 16 x 8, so covering cuts off top and bottom, but one colour leaves every pair the
    // same.
    const std::uint8_t red_pair[] = {82, 90, 82, 240};
    for (std::size_t i = 0; i < frame->size(); ++i) ASSERT_EQ((*frame)[i], red_pair[i % 4]) << i;
}

TEST(ImageLoaderTest, FailuresBecomeErrorTexts) {
    testing::TempDir dir;
    write_file(dir.path() / "text.png", {'h', 'e', 'l', 'l', 'o'});
    write_file(dir.path() / "wide.bmp", bmp(12001, 100, 0, 0, 0, true));
    // Each side is one below the 12001 refused above, so the total size must refuse it:
    // 144,000,000 pixels are 576,000,000 bytes at four bytes each.
    write_file(dir.path() / "huge.bmp", bmp(12000, 12000, 0, 0, 0, true));
    // With no rows, the file is just its 54 header bytes.
    write_file(dir.path() / "flat.bmp", bmp(54, 0, 0, 0, 0));
    // The header promises 200 rows of 900 bytes and none follow; the size itself is modest, so
    // only the missing rows can cause the error.
    write_file(dir.path() / "rows-missing.bmp", bmp(300, 200, 0, 0, 0, true));
    const std::vector<std::uint8_t> red = bmp(30, 20, 255, 0, 0);
    // The pipe offers a valid picture, so a refusal can only come from the kind of file.
    testing::FifoInPlace fifo(dir.path() / "fifo.bmp", std::string(red.begin(), red.end()));
    struct Case {
        std::string path;
        std::string text;  // the error text holds this
    };
    const Case cases[] = {
        {"builtin:nope", "no built-in background nope"},
        {"builtin:", "no built-in background "},
        {"Builtin:studio", "cannot open Builtin:studio"},  // not the prefix: a file path
        {(dir.path() / "missing.png").string(), "No such file or directory"},
        {(dir.path() / "text.png").string(), "cannot read the picture"},
        {(dir.path() / "wide.bmp").string(), "12001 x 100 pixels"},
        {(dir.path() / "huge.bmp").string(), "more than 419430400"},
        {(dir.path() / "flat.bmp").string(), "it has no pixels"},
        {(dir.path() / "rows-missing.bmp").string(), "the BMP file is shorter than its pixel rows"},
        // Read the blocking way it would hold the loader for good.
        {(dir.path() / "fifo.bmp").string(), "not a regular file"},
        // A crafted JPEG whose Huffman tables overran the old decoder's arrays.
        {QUORVEL_SOURCE_DIR "/fuzz/corpus/background_picture/jpeg-huffman-overrun", "cannot"},
    };
    for (const Case& c : cases) {
        const std::string text = error_of(load_once(c.path, 64, 36));
        EXPECT_NE(text.find(c.text), std::string::npos) << c.path << " gave: " << text;
    }
}

TEST(ImageLoaderTest, PngPixelDataMayInflateToWhatItsSizeNeedsAndNoMore) {
    const auto decode = [](const std::string& name) {
        const std::string bytes = read_file(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "pictures" / name).value();
        return decode_picture(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    };
    const struct {
        const char* name;
        std::size_t width, height;
    } decoded[] = {
        {"interlaced-rgb.png", 13, 7},
        {"grey-1-bit.png", 13, 5},
        {"grey-alpha-16-bit-interlaced.png", 9, 9},
        {"palette-4-bit.png", 5, 3},
    };
    for (const auto& c : decoded) {
        auto picture = decode(c.name);
        ASSERT_TRUE(picture) << c.name << ": " << picture.error().full();
        EXPECT_EQ(picture->width, c.width) << c.name;
        EXPECT_EQ(picture->height, c.height) << c.name;
    }
    const struct {
        const char* name;
        // Filtered bytes, with one filter byte per row: 100 rows of 1 + 400 bytes make 40100.
        std::size_t needed;
    } refused[] = {
        {"inflates-past-its-size.png", 40100},  // 16 MiB of pixel data for 100 x 100 RGBA
        {"one-byte-too-many.png", 287},  // 13 x 7 RGB in seven passes: 273 samples and 14 filter bytes
    };
    for (const auto& c : refused) {
        auto picture = decode(c.name);
        ASSERT_FALSE(picture) << c.name;
        EXPECT_EQ(picture.error().message(),
                  fmt::format("cannot decode the picture: its pixel data inflates to more than the {} bytes its "
                              "size needs",
                              c.needed));
    }
}

TEST(ImageLoaderTest, JpegPicturesDecode) {
    // 16 x 9 colour bars, the first bar white.
    const auto picture = load_picture_file(QUORVEL_SOURCE_DIR "/fuzz/corpus/background_picture/bars.jpg");
    ASSERT_TRUE(picture) << picture.error().full();
    EXPECT_EQ(picture->width, 16u);
    EXPECT_EQ(picture->height, 9u);
    ASSERT_EQ(picture->rgba.size(), 16u * 9 * 4);
    // JPEG is lossy, so white is checked with a margin.
    EXPECT_GT(picture->rgba[0], 200);
    // JPEG has no alpha; the decoder must fill in opaque.
    EXPECT_EQ(picture->rgba[3], 255);
}

TEST(ImageLoaderTest, OnlyAWantedOutcomeIsKept) {
    // Request 1 was replaced by request 2 while it was being worked on.
    EXPECT_FALSE(load_once("builtin:ocean", 64, 36, /*wanted=*/2).has_value());
    // Stopped: nothing is wanted.
    EXPECT_FALSE(load_once("builtin:ocean", 64, 36, /*wanted=*/0).has_value());
}

TEST(ImageLoaderTest, ShrinkSizes) {
    struct Case {
        std::size_t w, h;
        std::optional<std::pair<std::size_t, std::size_t>> size;
    };
    const Case cases[] = {
        {4000, 3000, std::pair<std::size_t, std::size_t>{2560, 1920}},
        {2000, 1000, std::nullopt},
        {2560, 1440, std::nullopt},
        {2562, 1442, std::pair<std::size_t, std::size_t>{2560, 1441}},
        {12000, 100, std::nullopt},  // the height alone already needs no shrinking
    };
    for (const Case& c : cases) EXPECT_EQ(shrink_size(c.w, c.h, 1280, 720), c.size) << c.w << "x" << c.h;
}

TEST(ImageLoaderTest, ShrinkAveragesAreas) {
    RgbaPicture picture{{}, 4, 2};
    const std::uint8_t values[] = {0, 100, 200, 40, 20, 60, 10, 30};  // red channel, row by row
    for (std::uint8_t v : values) picture.rgba.insert(picture.rgba.end(), {v, 0, 0, 255});
    const auto half = shrink_by_area(picture, 2, 1);
    ASSERT_EQ(half.rgba.size(), 8u);
    // Each output pixel averages a 2 x 2 block, and the added 2 rounds to nearest: 182 / 4 gives
    // 45 here and 282 / 4 gives 70 next.
    EXPECT_EQ(half.rgba[0], (0 + 100 + 20 + 60 + 2) / 4);
    EXPECT_EQ(half.rgba[4], (200 + 40 + 10 + 30 + 2) / 4);
    EXPECT_EQ(half.rgba[3], 255);
}

}  // namespace
}  // namespace quorvel::background
