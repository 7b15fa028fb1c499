// Background pictures as any file may hold them: decoding refuses or gives a
// picture within the size limits whose pixel buffer matches its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/background/image_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::background;
    auto picture = decode_picture(std::span(data, size));
    if (!picture) return 0;
    if (picture->width == 0 || picture->height == 0 || picture->width > max_picture_side ||
        picture->height > max_picture_side || picture->rgba.size() != picture->width * picture->height * 4)
        std::abort();
    return 0;
}
