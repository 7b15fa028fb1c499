// A recording's movie box as a damaged or hostile file may hold it: the walk
// refuses it, or names a matrix and picture size that lie wholly inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/capture/mp4_orientation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto found = quorvel::media::find_video_track_matrix(std::span(data, size));
    // 36 matrix bytes, then the width and the height.
    if (found && (found->offset > size || size - found->offset < 36 + 8)) std::abort();
    return 0;
}
