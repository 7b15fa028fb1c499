#include "media/background/model_input.hpp"

#include <cstring>

#include "media/background/composite.hpp"
#include "media/effects/conversions.hpp"

namespace quorvel::background {

std::vector<std::uint8_t> ModelInput::make(std::span<const std::uint8_t> frame, std::size_t width,
                                           std::size_t height) {
    constexpr std::size_t pairs = mask_width / 2;
    if (width < 2 || height == 0 || frame.size() < width * height * 2)
        return media::yuy2_to_rgb(media::scale_yuy2(frame, width, height, mask_width, mask_height), mask_width,
                                  mask_height);
    if (width != width_ || height != height_) {
        // The rows and pairs scale_yuy2 takes.
        rows_.resize(mask_height);
        for (std::size_t j = 0; j < mask_height; ++j) rows_[j] = j * height / mask_height * width * 2;
        pairs_.resize(pairs);
        for (std::size_t g = 0; g < pairs; ++g) pairs_[g] = g * (width / 2) / pairs * 4;
        picked_.resize(mask_width * 2 * mask_height);
        width_ = width;
        height_ = height;
    }
    std::uint8_t* out = picked_.data();
    for (std::size_t j = 0; j < mask_height; ++j) {
        const std::uint8_t* row = frame.data() + rows_[j];
        // The frame is cold and its picks lie every 15 bytes or so at full
        // size, nearly every line of a row: the row two ahead is fetched
        // as a whole meanwhile.
        if (j + 2 < mask_height) {
            const std::uint8_t* ahead = frame.data() + rows_[j + 2];
            for (std::size_t at = 0; at < width * 2; at += 64) __builtin_prefetch(ahead + at);
        }
        for (std::size_t g = 0; g < pairs; ++g, out += 4) std::memcpy(out, row + pairs_[g], 4);
    }
    return media::yuy2_to_rgb(picked_, mask_width, mask_height);
}

}  // namespace quorvel::background
