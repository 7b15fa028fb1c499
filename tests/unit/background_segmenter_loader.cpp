// The programs load the segmentation network's libraries (ONNX, protobuf,
// XNNPACK) only when a network is first built, not with the program.

#include <gtest/gtest.h>

#include "mapped_library.hpp"
#include "media/background/model.hpp"
#include "media/background/segmenter_loader.hpp"

namespace quorvel::background {
namespace {

using testing::library_mapped;

TEST(SegmenterLoader, TheNetworksLibrariesComeWithTheFirstNetwork) {
    for (const char* library : {"libonnx", "libprotobuf", "libXNNPACK", "libquorvel-segmentation"})
        EXPECT_FALSE(library_mapped(library)) << library << " came with the program";

    auto segmenter = LoadedSegmenter::load();
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    for (const char* library : {"libonnx", "libXNNPACK", "libquorvel-segmentation"}) EXPECT_TRUE(library_mapped(library)) << library;
    auto mask = segmenter->segment(std::vector<std::uint8_t>(segmenter_input_bytes, 100));
    ASSERT_TRUE(mask.has_value()) << mask.error().full();
    EXPECT_EQ(mask->size(), segmenter_output_values);

    // A second network comes from the library already loaded.
    auto second = LoadedSegmenter::load();
    ASSERT_TRUE(second.has_value()) << second.error().full();
}

}  // namespace
}  // namespace quorvel::background
