#include "media/background/model.hpp"

#include <cmath>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace quorvel::background {
namespace {

constexpr int input_shape[] = {1, 144, 256, 3};

std::string engine_text(const cv::Exception& e) {
    std::string text = e.what();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

struct Segmenter::Plan {
    cv::dnn::Net net;
    std::vector<std::string> output_names;
};

Segmenter::Segmenter(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
Segmenter::Segmenter(Segmenter&&) noexcept = default;
Segmenter& Segmenter::operator=(Segmenter&&) noexcept = default;
Segmenter::~Segmenter() = default;

Result<Segmenter> Segmenter::load() { return load_from(stored_network()); }

Result<Segmenter> Segmenter::load_from(std::span<const unsigned char> onnx) {
    auto plan = std::make_unique<Plan>();
    try {
        plan->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(onnx.data()), onnx.size());
        if (plan->net.empty()) return fail(Error("the network has no layers").wrap("reading the segmentation model"));
    } catch (const cv::Exception& e) {
        return fail(Error(engine_text(e)).wrap("reading the segmentation model"));
    }
    // One thread: the model runs beside the decoder and the compositing, and a
    // mask every few frames is enough.
    cv::setNumThreads(1);
    try {
        plan->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        plan->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        plan->output_names = plan->net.getUnconnectedOutLayersNames();
        if (plan->output_names.empty()) return fail("the segmentation model has no output");
        cv::Mat zeros(4, input_shape, CV_32F, cv::Scalar(0));
        plan->net.setInput(zeros);
    } catch (const cv::Exception& e) {
        return fail(Error(engine_text(e)));
    }
    // The engine fuses layers and allocates its buffers for the fixed shape on
    // the first run; do it here so that its failures are load failures.
    try {
        std::vector<cv::Mat> outputs;
        plan->net.forward(outputs, plan->output_names);
    } catch (const cv::Exception& e) {
        return fail(Error(engine_text(e)).wrap("optimising the segmentation model"));
    }
    return Segmenter(std::move(plan));
}

Result<std::vector<float>> Segmenter::segment(std::span<const std::uint8_t> rgb) {
    if (rgb.size() != segmenter_input_bytes)
        return fail("segmenter input is {} bytes, expected {}", rgb.size(), segmenter_input_bytes);
    std::vector<cv::Mat> outputs;
    {
        std::vector<float> input(rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i) input[i] = static_cast<float>(rgb[i]) / 255.0f;
        try {
            // NHWC as the network expects: a 4-D header over the floats, no copy.
            cv::Mat blob(4, input_shape, CV_32F, input.data());
            plan_->net.setInput(blob);
            plan_->net.forward(outputs, plan_->output_names);
        } catch (const cv::Exception& e) {
            return fail(Error(engine_text(e)));
        }
    }
    if (outputs.empty()) return fail("segmenter output has 0 values, expected {}", segmenter_output_values);
    const cv::Mat& out = outputs[0];
    if (out.depth() != CV_32F) return fail("segmenter output is not 32-bit float (OpenCV depth {})", out.depth());
    if (out.total() * out.channels() != segmenter_output_values)
        return fail("segmenter output has {} values, expected {}", out.total() * out.channels(),
                    segmenter_output_values);
    const cv::Mat dense = out.isContinuous() ? out : out.clone();
    const auto* values = dense.ptr<float>();
    std::vector<float> probabilities(segmenter_output_values);
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const float v = values[i];
        probabilities[i] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    }
    return probabilities;
}

}  // namespace quorvel::background
