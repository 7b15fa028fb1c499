#pragma once
// The person-segmentation network and its runnable plan. The network is
// stored inside the program as ONNX bytes (input 0: f32 [1,144,256,3], RGB in
// 0..1; output 0: f32 [1,144,256,1], the probability of "person"). A Segmenter
// is built at every start of the model thread, used by that thread alone and
// released when it ends; it runs the network on XNNPACK on that thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.hpp"

namespace quorvel::background {

inline constexpr std::size_t segmenter_input_bytes = 256 * 144 * 3;  // 110,592
inline constexpr std::size_t segmenter_output_values = 256 * 144;    // 36,864

// The ONNX bytes built into the library.
std::span<const unsigned char> stored_network();

class Segmenter {
public:
    // Parses, fixes the input shape and optimises the stored network.
    static Result<Segmenter> load();
    // The same for other ONNX bytes (used where another network must stand in).
    static Result<Segmenter> load_from(std::span<const unsigned char> onnx);

    Segmenter(Segmenter&&) noexcept;
    Segmenter& operator=(Segmenter&&) noexcept;
    ~Segmenter();

    // A 256 x 144 RGB request (110,592 bytes) to 36,864 probabilities in
    // [0, 1], rows of 256; NaN becomes 0.
    Result<std::vector<float>> segment(std::span<const std::uint8_t> rgb);

private:
    struct Plan;
    explicit Segmenter(std::unique_ptr<Plan> plan);
    std::unique_ptr<Plan> plan_;
};

}  // namespace quorvel::background
