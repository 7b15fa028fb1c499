// The XNNPACK side of bench/onnxruntime/compare: makes person masks on the
// calling thread as the background model does (Segmenter::segment, bytes in,
// probabilities out) when asked, so that the driver can run it in turns with
// ONNX Runtime, a few runs at a time, on the same core.
//   bench_mask_runs INPUT_FILE
// Writes the network's float input (made from the photo the model tests use,
// or noise without it) to INPUT_FILE for the other side, warms up and prints "ready".
// Then each line "N" on stdin is answered with one line of N run times in ms.

#include <stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/background/model.hpp"

namespace {

using namespace quorvel::background;

constexpr const char* photo_path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// A real picture keeps the activations in their usual ranges: every other
// pixel of the top 512 x 288 of the photo; noise without it.
std::vector<std::uint8_t> request_bytes() {
    std::vector<std::uint8_t> rgb(segmenter_input_bytes);
    int w = 0, h = 0, channels = 0;
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(stbi_load(photo_path, &w, &h, &channels, 3),
                                                                 stbi_image_free);
    if (!pixels || w < 512 || h < 288) {
        std::mt19937 rng(6);
        for (auto& b : rgb) b = static_cast<std::uint8_t>(rng());
        return rgb;
    }
    for (std::size_t y = 0; y < 144; ++y)
        for (std::size_t x = 0; x < 256; ++x)
            std::memcpy(&rgb[(y * 256 + x) * 3], pixels.get() + (2 * y * std::size_t(w) + 2 * x) * 3, 3);
    return rgb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INPUT_FILE\n", argv[0]);
        return 2;
    }
    auto segmenter = Segmenter::load();
    if (!segmenter) {
        std::fprintf(stderr, "%s\n", segmenter.error().full().c_str());
        return 1;
    }
    const auto request = request_bytes();
    std::vector<float> input(request.size());
    for (std::size_t i = 0; i < request.size(); ++i) input[i] = request[i] / 255.0f;
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
    if (!file.flush()) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    file.close();
    for (int i = 0; i < 5; ++i)
        if (!segmenter->segment(request)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        const int runs = std::stoi(line);
        std::string times;
        for (int i = 0; i < runs; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto mask = segmenter->segment(request);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (!mask) {
                std::fprintf(stderr, "%s\n", mask.error().full().c_str());
                return 1;
            }
            times += (i ? " " : "") + std::to_string(ms);
        }
        std::printf("%s\n", times.c_str());
        std::fflush(stdout);
    }
    return 0;
}
