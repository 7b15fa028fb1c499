// The entries of libquorvel-segmentation.so: the Segmenter of model.hpp behind
// the plain functions of segmentation_library.hpp.

#include "media/background/segmentation_library.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/background/model.hpp"

namespace quorvel::background {
namespace {

// Cuts a long text to size - 1 bytes so that the closing zero still fits: with size 8, at most 7
// bytes of text. With size 0 there is no room even for that zero, and nothing is written.
void write_error(const Error& error, char* out, std::size_t size) {
    if (size == 0) return;
    const std::string text = error.full();
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void* load(const unsigned char* onnx, std::size_t size, char* error, std::size_t error_size) {
    auto segmenter = size == 0 ? Segmenter::load() : Segmenter::load_from({onnx, size});
    if (!segmenter) {
        write_error(segmenter.error(), error, error_size);
        return nullptr;
    }
    // The caller owns the network from here on and has to give it back through release, which
    // deletes it as the same type.
    return new Segmenter(std::move(*segmenter));
}

int segment(void* network, const std::uint8_t* rgb, std::size_t size, float* out, char* error,
            std::size_t error_size) {
    // The cast is unchecked, so network must be a pointer that load returned.
    auto probabilities = static_cast<Segmenter*>(network)->segment({rgb, size});
    if (!probabilities) {
        write_error(probabilities.error(), error, error_size);
        return -1;
    }
    // out is written only on success, and must have room for as many floats as the network
    // returns.
    std::copy(probabilities->begin(), probabilities->end(), out);
    return 0;
}

void release(void* network) { delete static_cast<Segmenter*>(network); }

constexpr SegmentationLibrary entries{segmentation_library_version, load, segment, release};

}  // namespace

extern "C" __attribute__((visibility("default"))) const SegmentationLibrary* quorvel_segmentation_library() {
    return &entries;
}

}  // namespace quorvel::background
