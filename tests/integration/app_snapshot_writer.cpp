// The snapshot writer against real files: the JPEG it writes (read back with
// libjpeg), its names, and that a failure leaves nothing behind.

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/resource.h>

#include <jpeglib.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <vector>

#include "captures/snapshot_writer.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

using testing::TempDir;

// Saves synthetic packed 4:2:2 frames with save_snapshot into a fresh temporary folder and
// examines the result from outside. frame_of builds a frame of one colour, decode reads a saved
// file back into a Decoded, and files_in shows what the folder holds afterwards. The success tests
// compare header fields, tables and pixels; the failure tests compare the error text and check
// that no file or folder stays. The last test changes the process-wide file size limit and the
// SIGXFSZ handler, so it has to put both back.
media::FrameSnapshot frame_of(std::size_t width, std::size_t height, std::uint8_t y, std::uint8_t u,
                              std::uint8_t v) {
    media::FrameSnapshot frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.resize(width * height * 2);
    // Four bytes carry two pixels that share one u and one v. For a frame with a zero side the
    // buffer is empty, 0 + 3 < 0 is false and nothing is written.
    for (std::size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        frame.pixels[i] = y;
        frame.pixels[i + 1] = u;
        frame.pixels[i + 2] = y;
        frame.pixels[i + 3] = v;
    }
    return frame;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code form gives an end iterator for a folder that cannot be opened, so the list is
    // empty and nothing is thrown.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
}

// density_unit starts at -1, which the header's unsigned byte cannot hold, and all_sampled_1x1
// starts true because decode ANDs every component into it.
struct Decoded {
    int width = 0, height = 0, components = 0;
    bool jfif = false;
    int jfif_major = 0, jfif_minor = 0, density_unit = -1, x_density = 0, y_density = 0;
    bool all_sampled_1x1 = true;
    std::vector<unsigned> luma_table, chroma_table;  // natural order
    std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    // The handler must be set before jpeg_create_decompress, which already reports through it. It
    // ends the process on a fatal error, so decode is called only with paths that save_snapshot
    // returned.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from this buffer, so bytes has to live until decompression is
    // finished.
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    Decoded d;
    d.width = static_cast<int>(cinfo.image_width);
    d.height = static_cast<int>(cinfo.image_height);
    d.components = cinfo.num_components;
    d.jfif = cinfo.saw_JFIF_marker;
    d.jfif_major = cinfo.JFIF_major_version;
    d.jfif_minor = cinfo.JFIF_minor_version;
    d.density_unit = cinfo.density_unit;
    d.x_density = cinfo.X_density;
    d.y_density = cinfo.Y_density;
    for (int i = 0; i < cinfo.num_components; ++i)
        d.all_sampled_1x1 &= cinfo.comp_info[i].h_samp_factor == 1 && cinfo.comp_info[i].v_samp_factor == 1;
    for (int i = 0; i < 64; ++i) {
        d.luma_table.push_back(cinfo.quant_tbl_ptrs[0]->quantval[i]);
        d.chroma_table.push_back(cinfo.quant_tbl_ptrs[1]->quantval[i]);
    }
    // This has to come after jpeg_read_header, which sets a default output space, and before
    // jpeg_start_decompress, which fixes the choice.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.rgb.resize(std::size_t(d.width) * d.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.rgb.data() + std::size_t(cinfo.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

TEST(SnapshotWriter, WritesAFullSizeJfifJpegWithTheQuality92Tables) {
    TempDir dir;
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    const auto folder = dir / "Pictures" / "Quorvel";  // made with its parents
    const auto saved = save_snapshot(folder, frame_of(1920, 1080, 81, 90, 240), clock);  // a red
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->parent_path(), folder);
    EXPECT_EQ(saved->extension(), ".jpg");
    EXPECT_EQ(saved->filename().string().rfind("Quorvel ", 0), 0u);
    EXPECT_EQ(files_in(folder).size(), 1u) << "no temporary file stays";

    const Decoded d = decode(*saved);
    EXPECT_EQ(d.width, 1920);
    EXPECT_EQ(d.height, 1080);
    EXPECT_EQ(d.components, 3);
    EXPECT_TRUE(d.all_sampled_1x1);
    EXPECT_TRUE(d.jfif);
    EXPECT_EQ(d.jfif_major, 1);
    EXPECT_EQ(d.jfif_minor, 2);
    EXPECT_EQ(d.density_unit, 0);
    EXPECT_EQ(d.x_density, 1);
    EXPECT_EQ(d.y_density, 1);
    // At quality 92 libjpeg scales its base tables by 200 - 2 * 92 = 16 percent with rounding: a
    // base of 16 gives (16 * 16 + 50) / 100 = 3, and 61 gives 10.
    EXPECT_EQ(std::vector<unsigned>(d.luma_table.begin(), d.luma_table.begin() + 8),
              (std::vector<unsigned>{3, 2, 2, 3, 4, 6, 8, 10}));
    EXPECT_EQ(std::vector<unsigned>(d.chroma_table.begin(), d.chroma_table.begin() + 8),
              (std::vector<unsigned>{3, 3, 4, 8, 16, 16, 16, 16}));
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col) {
            // Outside the top left 4 x 4 the base chroma value is 99, which scales to (99 * 16 +
            // 50) / 100 = 16.
            if (row >= 4 || col >= 4) {
                EXPECT_EQ(d.chroma_table[row * 8 + col], 16u) << row << "," << col;
            }
        }
    // The picture is the frame's colour (BT.601 limited range: Y 81, U 90, V 240 is red).
    const std::uint8_t* centre = d.rgb.data() + (540 * 1920 + 960) * 3;
    // The tolerance leaves room for rounding in the colour conversion and in the JPEG's
    // quantisation.
    EXPECT_NEAR(centre[0], 255, 4);
    EXPECT_NEAR(centre[1], 0, 4);
    EXPECT_NEAR(centre[2], 0, 4);
}

TEST(SnapshotWriter, TwoInOneSecondGetNumberedNames) {
    TempDir dir;
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    const auto frame = frame_of(64, 48, 128, 128, 128);
    const auto first = save_snapshot(dir.path(), frame, clock);
    // The clock has not moved, so the name would be the same and the second file needs a number.
    const auto second = save_snapshot(dir.path(), frame, clock);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const std::string stem = first->stem().string();
    EXPECT_EQ(second->filename().string(), stem + " (2).jpg");
    EXPECT_EQ(decode(*first).width, 64);
    EXPECT_EQ(decode(*second).width, 64);
}

TEST(SnapshotWriter, ShortFrameDataIsStillAFullSizePicture) {
    TempDir dir;
    auto frame = frame_of(32, 32, 235, 128, 128);
    // This keeps 1024 of 2048 bytes, which are rows 0 to 15. The pixels tested below, in rows 4
    // and 28, lie well away from that edge.
    frame.pixels.resize(32 * 16 * 2);  // the lower half is missing
    const auto saved = save_snapshot(dir.path(), frame);
    ASSERT_TRUE(saved) << saved.error();
    const Decoded d = decode(*saved);
    EXPECT_EQ(d.height, 32);
    EXPECT_GT(d.rgb[(4 * 32 + 4) * 3], 240);   // white above
    EXPECT_LT(d.rgb[(28 * 32 + 4) * 3], 10);   // black below
}

TEST(SnapshotWriter, RefusedFramesAndFoldersLeaveNothing) {
    TempDir dir;
    const auto folder = dir / "new";
    // A JPEG header stores each side in 16 bits, so 65535 is the largest it can state; 65536 is
    // the first size beyond it.
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{0, 1080}, {1920, 0}, {65536, 2}, {2, 70000}}) {
        const auto result = save_snapshot(folder, frame_of(w, h, 16, 128, 128));
        ASSERT_FALSE(result) << w << "x" << h;
        EXPECT_NE(result.error().find("cannot be saved"), std::string::npos) << result.error();
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the frame is checked before anything is created";

    std::ofstream(dir / "plain-file") << "x";
    const auto result = save_snapshot(dir / "plain-file" / "Quorvel", frame_of(16, 16, 16, 128, 128));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not a directory (os error 20)");
}

TEST(SnapshotWriter, AWriteFailurePartWayRemovesThePartlyWrittenFile) {
    TempDir dir;
    // Noise does not compress: the file outgrows the limit and the write fails with EFBIG.
    media::FrameSnapshot frame;
    frame.width = 640;
    frame.height = 480;
    frame.pixels.resize(640 * 480 * 2);
    std::uint32_t seed = 1;
    // The fixed seed makes the same noise on every run, and the top byte is taken because the low
    // bits of such a generator repeat quickly.
    for (auto& byte : frame.pixels) byte = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ kills the process; once ignored, the write returns an error that
    // save_snapshot can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so an unprivileged process can raise it again afterwards.
    small.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = save_snapshot(dir.path(), frame);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler are restored before the result is asserted, because a failed ASSERT leaves
    // the test at once and later tests would inherit them.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "File too large (os error 27)");
    EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
}  // namespace quorvel::app
