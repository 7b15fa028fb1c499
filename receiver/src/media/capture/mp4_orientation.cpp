/*
 * Hops over the top-level boxes of a closed MP4 by their headers, loads the movie box whole and
 * overwrites one matrix in it on disk. write_mp4_orientation drives the work:
 * find_video_track_matrix yields the place and the picture size, display_matrix turns the size and
 * the orientation into nine numbers, and these go out big-endian. All checks come before the
 * single write, so a refused file keeps its bytes. Offsets found in the boxes count from the start
 * of the movie box, and its file position is added only at the write.
 */
#include "media/capture/mp4_orientation.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <vector>

namespace quorvel::media {
namespace {

// A movie box holds the sample tables; hours of video stay far below this.
constexpr std::uint64_t largest_movie_box = 256u << 20;
constexpr std::int64_t fixed_one = 1 << 16;  // 1.0 in 16.16
constexpr std::int32_t unit_w = 1 << 30;     // 1.0 in 2.30

// Big-endian, as MP4 stores its numbers. The caller must have checked that four bytes remain from
// `at`.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t{read_u32(bytes, at)} << 32 | read_u32(bytes, at + 4);
}

std::unexpected<Error> invalid(std::string message) { return fail(ErrorKind::InvalidData, std::move(message)); }

// One box within a parent: where its header starts and its body lies, as offsets into the movie box.
struct Box {
    // Points into the movie box's bytes, so a Box must not outlive that buffer.
    std::string_view type;
    std::size_t body = 0;
    std::size_t end = 0;
};

// The boxes that fill `bytes[begin, end)` one after another.
Result<std::vector<Box>> boxes_in(std::span<const std::uint8_t> bytes, std::size_t begin, std::size_t end) {
    std::vector<Box> boxes;
    for (std::size_t at = begin; at < end;) {
        // `at` is below `end` here, so the subtraction cannot wrap. Eight bytes are the size and
        // the type.
        if (end - at < 8) return invalid("a box header runs past its parent");
        std::uint64_t size = read_u32(bytes, at);
        std::size_t header = 8;
        if (size == 1) {
            if (end - at < 16) return invalid("a box header runs past its parent");
            size = read_u64(bytes, at + 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;  // the rest of the parent
        }
        // Comparing with what is left, not adding to `at`, keeps a huge 64-bit size from
        // overflowing. The lower bound also guarantees progress: a size of 5 would otherwise put
        // the end of the box before its body.
        if (size < header || size > end - at) return invalid("a box runs past its parent");
        const auto* type = reinterpret_cast<const char*>(bytes.data() + at + 4);
        boxes.push_back(Box{std::string_view(type, 4), at + header, at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

Result<std::vector<Box>> children(std::span<const std::uint8_t> bytes, const Box& parent) {
    return boxes_in(bytes, parent.body, parent.end);
}

// The first match wins. The pointer goes into `boxes` and is valid only while that vector is
// unchanged.
const Box* child(const std::vector<Box>& boxes, std::string_view type) {
    for (const Box& box : boxes)
        if (box.type == type) return &box;
    return nullptr;
}

// Whether the track's media handler is video.
Result<bool> is_video_track(std::span<const std::uint8_t> bytes, const std::vector<Box>& track) {
    const Box* media = child(track, "mdia");
    // A track without a media box or with a short handler counts as not video, so the search moves
    // on to the next track. Only boxes that do not add up are an error.
    if (media == nullptr) return false;
    auto parts = children(bytes, *media);
    if (!parts) return fail(parts.error());
    const Box* handler = child(*parts, "hdlr");
    // Version and flags, a reserved word, then the handler type.
    if (handler == nullptr || handler->end - handler->body < 12) return false;
    return std::string_view(reinterpret_cast<const char*>(bytes.data() + handler->body + 8), 4) == "vide";
}

}  // namespace

std::optional<DisplayMatrix> display_matrix(std::uint32_t rotation, bool mirror, std::uint32_t width,
                                            std::uint32_t height) {
    const std::uint32_t turn = rotation % 360;
    if (turn % 90 != 0) return std::nullopt;
    const std::int64_t w = width, h = height;
    // A picture point (p, q), q downwards, is shown at (a p + c q + x, b p + d q + y);
    // each clockwise quarter turn keeps the picture in the positive quadrant.
    struct Affine {
        std::int64_t a, b, c, d, x, y;
    };
    static constexpr std::int64_t one = fixed_one;
    Affine m{};
    // The clockwise turn sends the corner (0, 0) to (h, 0), the top right of a picture that is now
    // h wide. `turn` is below 360, so the default case is 270 degrees.
    switch (turn / 90) {
    case 0: m = {one, 0, 0, one, 0, 0}; break;
    case 1: m = {0, one, -one, 0, h, 0}; break;
    case 2: m = {-one, 0, 0, -one, w, h}; break;
    default: m = {0, -one, one, 0, 0, w}; break;
    }
    // Width and coefficients are both 16.16, so the product is divided by `one` once; 64 bits hold
    // it before that. At 180 degrees x goes from w to w - w = 0 and a from -1 to 1, which leaves a
    // plain top-to-bottom flip.
    if (mirror) {
        // Flipped first: (p, q) becomes (w - p, q) before the turn.
        m.x += m.a * w / one;
        m.y += m.b * w / one;
        m.a = -m.a;
        m.b = -m.b;
    }
    // Each offset is 0, w or h, so only the upper end needs a check. A side of 32768 pixels is
    // 2^31 in 16.16, one more than the signed field can hold.
    for (const std::int64_t value : {m.x, m.y})
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    const auto narrow = [](std::int64_t value) { return static_cast<std::int32_t>(value); };
    return DisplayMatrix{narrow(m.a), narrow(m.b), 0, narrow(m.c), narrow(m.d), 0, narrow(m.x), narrow(m.y), unit_w};
}

Result<VideoTrackMatrix> find_video_track_matrix(std::span<const std::uint8_t> moov) {
    auto top = boxes_in(moov, 0, moov.size());
    if (!top) return fail(top.error());
    // The span must be exactly one movie box, its header included; that makes the offsets below
    // count from the header's first byte.
    if (top->size() != 1 || top->front().type != "moov") return invalid("not a movie box");
    auto tracks = children(moov, top->front());
    if (!tracks) return fail(tracks.error());
    for (const Box& track : *tracks) {
        if (track.type != "trak") continue;
        auto parts = children(moov, track);
        if (!parts) return fail(parts.error());
        auto video = is_video_track(moov, *parts);
        if (!video) return fail(video.error());
        if (!*video) continue;
        const Box* header = child(*parts, "tkhd");
        if (header == nullptr) return invalid("the video track has no header");
        // Version and flags; times, track number and duration (32 or 64 bits each
        // by version); reserved words, layer, group and volume; the matrix; the size.
        if (header->end - header->body < 4) return invalid("the video track header is too short");
        const std::uint8_t version = moov[header->body];
        if (version > 1) return invalid("the video track header has an unknown version");
        // The matrix starts 4 + 20 + 16 = 40 bytes into the body for version 0 and 4 + 32 + 16 =
        // 52 for version 1.
        const std::size_t matrix = header->body + 4 + (version == 1 ? 32 : 20) + 16;
        // The 8 bytes after the matrix are the width and height read below, so they must be inside
        // the box too.
        if (header->end < matrix + 36 + 8) return invalid("the video track header is too short");
        return VideoTrackMatrix{matrix, read_u32(moov, matrix + 36), read_u32(moov, matrix + 40)};
    }
    return invalid("the file has no video track");
}

Result<void> write_mp4_orientation(const std::filesystem::path& path, std::uint32_t rotation, bool mirror) {
    if (rotation % 360 == 0 && !mirror) return {};
    // With this ruled out, display_matrix can only come back empty because of the picture's size,
    // which is what the later message says.
    if (rotation % 90 != 0) return fail("no display matrix turns a picture by {} degrees", rotation % 360);

    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return fail("opening {}: {}", path.string(), std::strerror(errno));
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0) return fail("reading {}: {}", path.string(), std::strerror(errno));
    const auto file_size = static_cast<std::uint64_t>(end);

    // Walk the top-level boxes by their headers alone: the media data is never read.
    std::uint64_t at = 0;
    std::vector<std::uint8_t> head(16);
    for (;;) {
        // `at` never passes the end of the file, since each box was checked against what was left.
        // Reaching the end exactly leaves 0 and ends the search here.
        if (file_size - at < 8) return invalid("the file has no movie box");
        file.seekg(static_cast<std::streamoff>(at));
        file.read(reinterpret_cast<char*>(head.data()), 16);
        // Eight bytes are enough for a plain header; the other eight matter only when the size
        // field is 1.
        if (file.gcount() < 8) return fail("reading {}: {}", path.string(), std::strerror(errno));
        file.clear();  // a box near the end leaves less than 16 bytes to read
        std::uint64_t size = read_u32(head, 0);
        std::uint64_t header = 8;
        if (size == 1) {
            if (file_size - at < 16) return invalid("a box header runs past the end of the file");
            size = read_u64(head, 8);
            header = 16;
        } else if (size == 0) {
            size = file_size - at;
        }
        if (size < header || size > file_size - at) return invalid("a box runs past the end of the file");
        if (std::string_view(reinterpret_cast<const char*>(head.data() + 4), 4) != "moov") {
            at += size;
            continue;
        }
        // The size comes from the file, so it is limited before memory is allocated for it.
        if (size > largest_movie_box) return invalid("the movie box is too large");

        std::vector<std::uint8_t> moov(static_cast<std::size_t>(size));
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moov.size())))
            return fail("reading {}: {}", path.string(), std::strerror(errno));
        auto track = find_video_track_matrix(moov);
        if (!track) return fail(track.error());
        const auto matrix = display_matrix(rotation, mirror, track->width, track->height);
        if (!matrix) return invalid("the picture is too large for a display matrix");

        std::array<char, 36> bytes{};
        // Most significant byte first. The unsigned cast keeps the bit pattern of negative values:
        // -1.0 in 16.16 becomes FF FF 00 00.
        for (std::size_t i = 0; i < matrix->size(); ++i) {
            const auto value = static_cast<std::uint32_t>((*matrix)[i]);
            for (std::size_t k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<char>(value >> (24 - 8 * k));
        }
        // The seek is also what a file stream needs between reading and writing.
        file.seekp(static_cast<std::streamoff>(at + track->offset));
        // Flushing here lets a failed write be reported; the stream's destructor would swallow it.
        if (!file.write(bytes.data(), bytes.size()) || !file.flush())
            return fail("writing {}: {}", path.string(), std::strerror(errno));
        return {};
    }
}

}  // namespace quorvel::media
