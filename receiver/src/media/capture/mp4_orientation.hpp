#pragma once
// The turn and flip of a recorded MP4's picture, written into its video
// track's display matrix once the muxer has closed the file.
//
// The recording pipeline tags the stream with its image orientation, but the
// MP4 muxer of this system keeps no matrix from that tag, so without this a
// rotated phone's recordings would play sideways. Only the 36 matrix bytes of
// the video track header are overwritten, in place: every size and offset in
// the file stays as the muxer wrote it, and a file whose boxes do not add up
// is left untouched. (Matroska files have no such matrix; they stay as muxed.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "core/error.hpp"

namespace quorvel::media {

// A track header's display matrix in file order: a, b, u, c, d, v, x, y, w,
// 16.16 fixed point except u, v and w (2.30).
using DisplayMatrix = std::array<std::int32_t, 9>;

// The matrix that shows a `width` x `height` picture (16.16, as in the track
// header) flipped left to right when `mirror` is set, then turned clockwise by
// `rotation` degrees (reduced modulo 360): the meaning of the stream's
// "rotate-N" and "flip-rotate-N" orientation tags. Nothing for a rotation
// that is not a multiple of 90.
std::optional<DisplayMatrix> display_matrix(std::uint32_t rotation, bool mirror, std::uint32_t width,
                                            std::uint32_t height);

// Where the first video track's header keeps its matrix, as an offset into
// the movie box `moov` (header included), and the track's width and height.
struct VideoTrackMatrix {
    std::size_t offset = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// ErrorKind::InvalidData when the boxes do not add up or no track is video.
Result<VideoTrackMatrix> find_video_track_matrix(std::span<const std::uint8_t> moov);

// Writes the orientation's matrix into the MP4 file at `path`. An unturned,
// unflipped picture leaves the file as it is.
Result<void> write_mp4_orientation(const std::filesystem::path& path, std::uint32_t rotation, bool mirror);

}  // namespace quorvel::media
