/*
 * Builds small MP4 files in memory out of nested boxes and checks what write_mp4_orientation does
 * to them on disk. The helpers stack: u32 feeds box, box feeds the track header and the handler,
 * and movie joins the whole file. A good file may change only in the 36 matrix bytes of its video
 * track, while a damaged file or an odd angle must give a failure and leave the bytes as they
 * were. One last test hands a bare movie box straight to find_video_track_matrix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/files.hpp"
#include "media/capture/mp4_orientation.hpp"
#include "temp_dir.hpp"

namespace quorvel::media {
namespace {

// Big-endian, as MP4 stores its numbers: 320 << 16 becomes the bytes 01 40 00 00.
std::string u32(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The size counts its own 4 bytes and the 4 of the type, so the type must be exactly four
// characters for the box to add up.
std::string box(std::string_view type, const std::string& body) {
    return u32(static_cast<std::uint32_t>(8 + body.size())) + std::string(type) + body;
}

// A track header whose matrix is the identity, for a 320x240 picture.
std::string track_header(std::uint8_t version) {
    std::string body(1, char(version));
    // Three flag bytes follow the version. Version 1 has 64-bit times and duration, hence 32 bytes
    // instead of 20 before the 16 zero bytes that lead up to the matrix.
    body += std::string(3, '\0') + std::string(version == 1 ? 32 : 20, '\x11') + std::string(16, '\0');
    for (const std::uint32_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) body += u32(value);
    return box("tkhd", body + u32(320 << 16) + u32(240 << 16));
}

// The handler type sits 8 bytes into the hdlr body. It alone tells a sound track from a video
// track here, as both get the same kind of track header.
std::string track(std::uint8_t version, std::string_view handler) {
    const std::string handler_box = box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
    return box("trak", track_header(version) + box("mdia", handler_box));
}

// A sound track first, then the video track; the media data with a 64-bit size.
std::string movie(std::uint8_t video_version) {
    // A size of 1 says that the real size follows the type as 64 bits: the high half is 0, the low
    // half 21, for 16 bytes of header and the 5 of "frame".
    const std::string media = u32(1) + "mdat" + std::string(4, '\0') + u32(16 + 5) + "frame";
    return box("ftyp", "isom") + media + box("moov", track(0, "soun") + track(video_version, "vide"));
}

class Mp4Orientation : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& bytes) {
        const auto path = dir_ / "movie.mp4";
        EXPECT_TRUE(replace_file(path, unique_temp_path(path), bytes, 0644));
        return path;
    }
    testing::TempDir dir_;
};

TEST_F(Mp4Orientation, OnlyTheVideoTracksMatrixChanges) {
    for (const std::uint8_t version : {0, 1}) {
        const std::string before = movie(version);
        const auto path = write(before);
        ASSERT_TRUE(write_mp4_orientation(path, 90, false)) << int(version);
        const std::string after = read_file(path).value();
        ASSERT_EQ(after.size(), before.size());
        // The last track header's matrix: its 36 bytes sit before the 8 bytes of its size.
        const std::size_t header = before.rfind("tkhd") + 4;
        // From the end of the type: 4 bytes of version and flags, then 32 or 20 by version, then
        // 16, so the matrix starts 40 bytes in for version 0 and 52 for version 1.
        const std::size_t matrix = header + 4 + (version == 1 ? 32 : 20) + 16;
        EXPECT_EQ(after.substr(0, matrix), before.substr(0, matrix));
        // A quarter turn sends (x, y) to (240 - y, x). 0xFFFF0000 is -1 in 16.16 fixed point, and
        // the shift by the height, 240, keeps the turned picture at positive coordinates.
        EXPECT_EQ(after.substr(matrix, 36), u32(0) + u32(0x10000) + u32(0) + u32(0xFFFF0000) + u32(0) + u32(0) +
                                                u32(240 << 16) + u32(0) + u32(0x40000000));
        EXPECT_EQ(after.substr(matrix + 36), before.substr(matrix + 36));
    }
}

TEST_F(Mp4Orientation, FilesThatDoNotAddUpAreLeftAlone) {
    const std::string good = movie(0);
    // find gives the place of the type, and the box starts with its size 4 bytes earlier.
    const std::size_t moov = good.find("moov") - 4;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t rotation;
    };
    std::string past_end = good;
    // The movie box starts after ftyp and mdat, so a size equal to the whole file's puts its end
    // past the end of the file.
    past_end.replace(moov, 4, u32(static_cast<std::uint32_t>(good.size())));
    std::string short_header = good;
    // The video track comes second, so searching from the back finds its header and not the sound
    // track's.
    const std::size_t tkhd = good.rfind("tkhd") - 4;
    short_header.replace(tkhd, 4, u32(40));  // the video track header ends before its matrix
    std::string inner_overrun = good;
    inner_overrun.replace(good.rfind("trak") - 4, 4, u32(0xFFFF));
    // An empty track header as the very last box of the movie box: its version byte would lie past the end.
    const std::string handler = box("hdlr", std::string(8, '\0') + "vide" + std::string(12, '\0'));
    const std::string empty_header = box("ftyp", "isom") + box("moov", box("trak", box("mdia", handler) + box("tkhd", "")));
    for (const Case& c : {Case{"no movie box", good.substr(0, moov), 90},
                          Case{"empty track header at the end", empty_header, 90},
                          Case{"movie box past the end", past_end, 90},
                          Case{"truncated file", good.substr(0, good.size() - 10), 180},
                          Case{"track past its parent", inner_overrun, 90},
                          Case{"short track header", short_header, 90},
                          Case{"no video track", box("ftyp", "isom") + box("moov", track(0, "soun")), 90},
                          Case{"not a quarter turn", good, 45}}) {
        const auto path = write(c.bytes);
        const auto written = write_mp4_orientation(path, c.rotation, true);
        EXPECT_FALSE(written) << c.name;
        // A returned failure is not enough: the file must also still hold the same bytes.
        EXPECT_EQ(read_file(path).value(), c.bytes) << c.name;
    }
}

TEST(Mp4MovieBox, AnEmptyTrackHeaderAtTheEndIsTooShort) {
    const std::string handler = box("hdlr", std::string(8, '\0') + "vide" + std::string(12, '\0'));
    const std::string moov = box("moov", box("trak", box("mdia", handler) + box("tkhd", "")));
    // Exactly the box's bytes on the heap, so a read past them shows under AddressSanitizer.
    const std::vector<std::uint8_t> bytes(moov.begin(), moov.end());
    auto found = find_video_track_matrix(bytes);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "the video track header is too short");
}

}  // namespace
}  // namespace quorvel::media
