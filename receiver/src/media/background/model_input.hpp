#pragma once
// The segmentation network's input made from a camera frame: the YUY2 frame
// picked down to the mask's 256 x 144 by nearest neighbour, whole pixel
// pairs at a time (the picture of media::scale_yuy2), then RGB (that of
// media::yuy2_to_rgb). The picks are worked out once for a frame size, not
// by two divisions for every pair of every frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::background {

class ModelInput {
public:
    // The 256 x 144 RGB bytes of a width x height YUY2 frame (frame holds at least width x height x 2 bytes).
    std::vector<std::uint8_t> make(std::span<const std::uint8_t> frame, std::size_t width, std::size_t height);

private:
    std::size_t width_ = 0, height_ = 0;
    std::vector<std::size_t> rows_, pairs_;  // byte offsets into the frame and into its rows
    std::vector<std::uint8_t> picked_;       // the 256 x 144 YUY2 picture
};

}  // namespace quorvel::background
