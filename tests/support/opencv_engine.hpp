#pragma once
// The earlier segmentation engine (OpenCV dnn on one thread), kept only to
// compare the XNNPACK masks and times with it. Header-only, so that only the
// programs that include it link OpenCV.

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::testing {

class OpenCvSegmenter {
public:
    // Nothing when OpenCV cannot read the network.
    static std::optional<OpenCvSegmenter> load(std::span<const unsigned char> onnx) {
        OpenCvSegmenter s;
        try {
            s.net_ = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx.data()), onnx.size());
            cv::setNumThreads(1);
            s.net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            s.net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            s.outputs_ = s.net_.getUnconnectedOutLayersNames();
        } catch (const cv::Exception&) {
            return std::nullopt;
        }
        if (s.net_.empty() || s.outputs_.empty()) return std::nullopt;
        return s;
    }

    // 256 x 144 RGB bytes to 36,864 probabilities, as the product's engine gives them.
    std::vector<float> segment(std::span<const std::uint8_t> rgb) {
        std::vector<float> input(rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i) input[i] = static_cast<float>(rgb[i]) / 255.0f;
        const int shape[] = {1, 144, 256, 3};
        std::vector<cv::Mat> outputs;
        net_.setInput(cv::Mat(4, shape, CV_32F, input.data()));
        net_.forward(outputs, outputs_);
        const cv::Mat dense = outputs.at(0).isContinuous() ? outputs[0] : outputs[0].clone();
        const float* values = dense.ptr<float>();
        std::vector<float> probabilities(dense.total());
        for (std::size_t i = 0; i < probabilities.size(); ++i)
            probabilities[i] = std::isnan(values[i]) ? 0.0f : std::clamp(values[i], 0.0f, 1.0f);
        return probabilities;
    }

private:
    cv::dnn::Net net_;
    std::vector<std::string> outputs_;
};

}  // namespace quorvel::testing
