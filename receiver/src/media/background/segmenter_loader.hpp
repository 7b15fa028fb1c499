#pragma once
// The programs' way to the segmentation network: it lives in
// libquorvel-segmentation.so (segmentation_library.hpp), loaded the first
// time a network is built and kept for the rest of the process. Linked into
// the programs, its libraries were loaded and bound at every start, before
// the first line of main, whether or not a background effect ever ran.

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace quorvel::background {

struct SegmentationLibrary;

class LoadedSegmenter {
public:
    // The stored network, or the given ONNX bytes when there are any; as
    // Segmenter::load and Segmenter::load_from, after loading the library
    // (from the running program's folder, else from where the build made it).
    static Result<LoadedSegmenter> load(std::span<const unsigned char> onnx = {});

    LoadedSegmenter(LoadedSegmenter&& other) noexcept;
    LoadedSegmenter& operator=(LoadedSegmenter&& other) noexcept;
    ~LoadedSegmenter();

    // As Segmenter::segment.
    Result<std::vector<float>> segment(std::span<const std::uint8_t> rgb);

private:
    LoadedSegmenter(const SegmentationLibrary* library, void* network) : library_(library), network_(network) {}
    const SegmentationLibrary* library_;
    void* network_;
};

}  // namespace quorvel::background
