#pragma once
// What the segmentation library (libquorvel-segmentation.so) offers the
// programs, in plain C so that neither side depends on the other's C++
// objects: the network and everything it needs (ONNX, protobuf, XNNPACK) live
// in that library, which a program loads only when a background effect first
// runs (segmenter_loader.hpp).

#include <cstddef>
#include <cstdint>

namespace quorvel::background {

// Raised whenever an entry changes its meaning, so that a program never calls
// a library of another build.
inline constexpr std::uint32_t segmentation_library_version = 1;

extern "C" {

struct SegmentationLibrary {
    std::uint32_t version;
    // Builds the network from `size` ONNX bytes, or the stored network when
    // `size` is 0. Returns the network, or null with the reason written into
    // `error` (at most `error_size` bytes, always ended by a zero byte).
    void* (*load)(const unsigned char* onnx, std::size_t size, char* error, std::size_t error_size);
    // Runs the network on segmenter_input_bytes of RGB and writes
    // segmenter_output_values probabilities into `out`. Returns 0, or -1
    // with the reason in `error`.
    int (*segment)(void* network, const std::uint8_t* rgb, std::size_t size, float* out, char* error,
                   std::size_t error_size);
    void (*release)(void* network);
};

// The library's one exported symbol.
const SegmentationLibrary* quorvel_segmentation_library();
}

// The name of that symbol and of the library's file.
inline constexpr const char* segmentation_library_symbol = "quorvel_segmentation_library";
inline constexpr const char* segmentation_library_file = "libquorvel-segmentation.so";

}  // namespace quorvel::background
