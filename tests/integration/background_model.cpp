// The segmentation network on XNNPACK: the stored network on a real photograph
// of a person, other forms of it, single operators against plain loops, what
// the engine refuses, and the same network through the library the programs
// load.

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/background/model.hpp"
#include "media/background/onnx_graph.hpp"
#include "media/background/segmenter_loader.hpp"
#include "media/background/xnn_network.hpp"

namespace quorvel::background {
namespace {

// Debian's scikit-image data: a portrait with a flag on the left and a model
// spacecraft on the right.
constexpr const char* photo_path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The top 512 x 288 of the 512 x 512 photo (16:9), halved to 256 x 144 by 2x2 means.
std::vector<std::uint8_t> photo_request() {
    // An empty result means the photo is missing or has another size. One caller then skips its
    // test and the other falls back to random input.
    int w = 0, h = 0, channels = 0;
    // The last argument asks for three channels whatever the file holds, so the indexing below can
    // rely on 3 bytes per pixel; channels only receives the file's own count.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(stbi_load(photo_path, &w, &h, &channels, 3),
                                                                 stbi_image_free);
    // The loop reads rows up to 2 * 143 + 1 = 287 and columns up to 511, so a smaller picture
    // would be read out of bounds. The rows below 288 are ignored.
    if (!pixels || w != 512 || h < 288) return {};
    std::vector<std::uint8_t> rgb(256 * 144 * 3);
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += pixels.get()[((2 * y + dy) * w + 2 * x + dx) * 3 + c];
                // Adding 2 before the division rounds to nearest: a sum of 10 gives 12 / 4 = 3.
                // The largest sum, 1020, gives 1022 / 4 = 255, so the result fits a byte.
                rgb[(y * 256 + x) * 3 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
    return rgb;
}

std::vector<float> random_floats(std::size_t n, std::uint32_t seed) {
    // A fixed seed makes a failure repeatable. Tests pass different seeds for input, weights and
    // bias so that these do not hold the same numbers.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector and no error, which is why callers check
    // the size before using the bytes.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    // A size mismatch fails the test but does not stop it, so the loop below goes only as far as
    // the shorter vector.
    EXPECT_EQ(a.size(), b.size());
    float worst = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

struct Region {
    int x0, y0, x1, y1;  // half-open, in mask pixels
};

// All regions share one sum and one count, so a larger region weighs more and an overlap would
// count twice. Together they must cover at least one pixel, because the sum is divided by the
// count.
double mean_over(const std::vector<float>& mask, std::initializer_list<Region> regions) {
    double sum = 0;
    int count = 0;
    for (const Region& r : regions)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x, ++count) sum += mask[y * 256 + x];
    return sum / count;
}

TEST(SegmenterTest, FindsThePersonInAPhoto) {
    const auto request = photo_request();
    if (request.empty()) GTEST_SKIP() << "no " << photo_path << " (python3-skimage)";
    auto segmenter = Segmenter::load();
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    auto mask = segmenter->segment(request);
    ASSERT_TRUE(mask.has_value()) << mask.error().full();
    ASSERT_EQ(mask->size(), segmenter_output_values);

    // Face and the suit's collar and chest; the flag and the spacecraft beside her.
    const double inside = mean_over(*mask, {{95, 35, 135, 80}, {70, 110, 140, 144}});
    // The two strips hold (16 + 56) * 144 = 10368 pixels and are averaged as one area.
    const double outside = mean_over(*mask, {{0, 0, 16, 144}, {200, 0, 256, 144}});
    EXPECT_GT(inside, 0.8);
    EXPECT_LT(outside, 0.05);
    // Written as a positive condition so that a NaN fails it too: both comparisons are false for
    // NaN.
    for (float p : *mask) ASSERT_TRUE(p >= 0.0f && p <= 1.0f);

    // The plan is reused: the same picture gives the same mask.
    auto again = segmenter->segment(request);
    ASSERT_TRUE(again.has_value());
    // Exact equality is right here, since the same segmenter computes the same input twice; a
    // difference would mean that state from the first run leaks into the second.
    EXPECT_EQ(*again, *mask);

    // The mask the earlier engine (OpenCV dnn) made of this photo, stored once.
    const auto stored = file_bytes(std::string(QUORVEL_FIXTURES_DIR) + "/background/astronaut_mask.f32");
    // The size is asserted before the memcpy, because a missing fixture reads as empty. The file
    // holds raw floats, 36864 * 4 = 147456 bytes.
    ASSERT_EQ(stored.size(), segmenter_output_values * sizeof(float));
    std::vector<float> reference(segmenter_output_values);
    std::memcpy(reference.data(), stored.data(), stored.size());
    // Two different engines round differently, so the masks are compared with a tolerance and not
    // for equality.
    EXPECT_LE(max_difference(*mask, reference), 1e-4f);
}

TEST(SegmenterTest, RefusesARequestOfTheWrongSize) {
    auto segmenter = Segmenter::load();
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    // A request is 256 * 144 pixels of 3 bytes, which is the 110592 in the message. The size is
    // refused per call, so loading succeeds first.
    auto result = segmenter->segment(std::vector<std::uint8_t>(1000));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().full(), "segmenter input is 1000 bytes, expected 110592");
}

TEST(SegmenterTest, RefusesAnOutputOfTheWrongSize) {
    const auto onnx = file_bytes(std::string(QUORVEL_FIXTURES_DIR) + "/background/short_output.onnx");
    ASSERT_FALSE(onnx.empty());
    auto segmenter = Segmenter::load_from(onnx);
    // Loading accepts this network although its output is one value short of 256 * 144 = 36864;
    // the count is refused when segment is called.
    ASSERT_TRUE(segmenter.has_value()) << segmenter.error().full();
    // The second pass shows that a refused result leaves the segmenter usable and that the same
    // error comes again.
    for (int i = 0; i < 2; ++i) {
        auto result = segmenter->segment(std::vector<std::uint8_t>(segmenter_input_bytes, 128));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().full(), "segmenter output has 36863 values, expected 36864");
    }
}

TEST(SegmenterTest, LoadFailuresNameTheStep) {
    const std::vector<unsigned char> garbage(64, 0xAB);
    auto unreadable = Segmenter::load_from(garbage);
    ASSERT_FALSE(unreadable.has_value());
    // message() holds only the failed step and cause() the error beneath it. full(), used below,
    // joins the two with a colon.
    EXPECT_EQ(unreadable.error().message(), "reading the segmentation model");
    EXPECT_NE(unreadable.error().cause(), nullptr);

    const auto onnx = file_bytes(std::string(QUORVEL_FIXTURES_DIR) + "/background/unsupported_op.onnx");
    ASSERT_FALSE(onnx.empty());
    auto unsupported = Segmenter::load_from(onnx);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_EQ(unsupported.error().full(),
              "optimising the segmentation model: node 'soft' (Softmax): the operator is not supported");
}

// The programs reach the network through libquorvel-segmentation.so: the
// masks and every failure's text come through it as the network gives them.
TEST(SegmenterTest, TheLoadedLibraryGivesWhatTheNetworkGives) {
    // The picture need not show anything, because only the agreement of the two paths is tested.
    // Random bytes also keep the test independent of the photo.
    std::vector<std::uint8_t> picture(segmenter_input_bytes);
    std::mt19937 rng(7);
    for (auto& byte : picture) byte = static_cast<std::uint8_t>(rng());
    auto direct = Segmenter::load();
    auto loaded = LoadedSegmenter::load();
    ASSERT_TRUE(direct.has_value()) << direct.error().full();
    ASSERT_TRUE(loaded.has_value()) << loaded.error().full();
    auto expected = direct->segment(picture);
    auto got = loaded->segment(picture);
    ASSERT_TRUE(expected.has_value() && got.has_value());
    // The library runs the same network on the same bytes, so the masks must be equal to the last
    // bit.
    EXPECT_EQ(*got, *expected);
    auto refused = loaded->segment(std::vector<std::uint8_t>(1000));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().full(), "segmenter input is 1000 bytes, expected 110592");

    const auto short_output = file_bytes(std::string(QUORVEL_FIXTURES_DIR) + "/background/short_output.onnx");
    auto moved = LoadedSegmenter::load(short_output);
    ASSERT_TRUE(moved.has_value()) << moved.error().full();
    // From here on only the moved-to object is used, so the loaded network has to travel with the
    // move and still work and report errors.
    LoadedSegmenter other = std::move(*moved);
    auto short_result = other.segment(picture);
    ASSERT_FALSE(short_result.has_value());
    EXPECT_EQ(short_result.error().full(), "segmenter output has 36863 values, expected 36864");

    const auto unsupported = file_bytes(std::string(QUORVEL_FIXTURES_DIR) + "/background/unsupported_op.onnx");
    // One input cannot be read at all and the other is read but uses an operator the engine
    // refuses, so errors from both loading steps have to cross the library unchanged.
    for (const auto& bytes : {std::vector<unsigned char>(64, 0xAB), unsupported}) {
        auto from_network = Segmenter::load_from(bytes);
        auto from_library = LoadedSegmenter::load(bytes);
        ASSERT_FALSE(from_network.has_value() || from_library.has_value());
        EXPECT_EQ(from_library.error().full(), from_network.error().full());
    }
}

// --- The graph builder on graphs made here ---------------------------------

OnnxAttribute ints(std::vector<std::int64_t> v) {
    OnnxAttribute a;
    a.kind = OnnxAttribute::Kind::Ints;
    a.ints = std::move(v);
    return a;
}
// Like its neighbours ints and text, this sets kind together with the one value field that belongs
// to it; the two must agree for the attribute to be read correctly.
OnnxAttribute integer(std::int64_t v) {
    OnnxAttribute a;
    a.kind = OnnxAttribute::Kind::Int;
    a.i = v;
    return a;
}
OnnxAttribute text(std::string v) {
    OnnxAttribute a;
    a.kind = OnnxAttribute::Kind::String;
    a.s = std::move(v);
    return a;
}

OnnxNode make_node(std::string op, std::vector<std::string> in, std::string out,
                   std::map<std::string, OnnxAttribute> attributes = {}) {
    OnnxNode n;
    n.op_type = std::move(op);
    // The name is built from n.op_type because op has just been moved from, and before out is
    // moved below. It gives names such as Softmax_y, which the expected error texts quote.
    n.name = n.op_type + "_" + out;
    n.inputs = std::move(in);
    n.outputs = {std::move(out)};
    n.attributes = std::move(attributes);
    return n;
}

// The product of dims must equal the number of values. Empty dims stand for a scalar with one
// value.
OnnxTensor float_tensor(std::vector<std::int64_t> dims, std::vector<float> values) {
    OnnxTensor t;
    t.type = int(OnnxType::Float);
    t.dims = std::move(dims);
    t.floats = std::move(values);
    return t;
}
// Makes a one-dimensional tensor, the form in which a Reshape takes its shape and a Resize its
// sizes.
OnnxTensor int_tensor(std::vector<std::int64_t> values) {
    OnnxTensor t;
    t.type = int(OnnxType::Int64);
    t.dims = {std::int64_t(values.size())};
    t.ints = std::move(values);
    return t;
}

OnnxGraph graph_of(std::vector<OnnxNode> nodes, std::string output) {
    OnnxGraph g;
    // In opset 17 ReduceMean still takes its axes as an attribute, which is how these tests write
    // it.
    g.opset = 17;
    g.nodes = std::move(nodes);
    // The only input is called x and declares no dimensions; the real ones are given to run, which
    // passes them to the builder.
    g.inputs = {OnnxValueInfo{"x", int(OnnxType::Float), {}, false}};
    g.outputs = {OnnxValueInfo{std::move(output), int(OnnxType::Float), {}, false}};
    return g;
}

// Runs `graph` once on `input` of `dims`; the output, or the error text.
struct Outcome {
    // When error is empty, output and dims are filled; otherwise both are empty. Tests therefore
    // check error before they compare numbers.
    std::vector<float> output;
    std::vector<std::size_t> dims;
    std::string error;
};
Outcome run(const OnnxGraph& graph, const std::vector<std::size_t>& dims, const std::vector<float>& input) {
    // The three steps build, create and run return their error as text in the same field, so a
    // test can expect a refusal without knowing which step makes it.
    auto built = build_xnn_graph(graph, dims);
    if (!built) return {{}, {}, built.error().full()};
    auto network = XnnNetwork::create(std::move(*built));
    if (!network) return {{}, {}, network.error().full()};
    // Copies without a bound of its own, so input must not hold more values than dims describe.
    std::copy(input.begin(), input.end(), network->input().begin());
    if (auto ran = network->run(); !ran) return {{}, {}, ran.error().full()};
    // The values are copied out here because the network that owns the output buffer ends with
    // this function.
    return {{network->output().begin(), network->output().end()}, network->output_dims(), ""};
}

// The stored network with its global average pools as ReduceMean over the
// spatial axes, and its last Transpose as a Reshape.
OnnxGraph with_means_and_reshape(OnnxGraph g) {
    // The graph was taken by value, so the caller's stored network stays as it is for the
    // comparison.
    for (auto& n : g.nodes) {
        if (n.op_type == "GlobalAveragePool") {
            n.op_type = "ReduceMean";
            // Axes 2 and 3 are height and width in channels-first order. Keeping the reduced
            // dimensions gives [N, C, 1, 1], the shape GlobalAveragePool gives.
            n.attributes = {{"axes", ints({2, 3})}, {"keepdims", integer(1)}};
        }
    }
    OnnxNode& last = g.nodes.back();
    EXPECT_EQ(last.op_type, "Transpose");
    // The mask has one channel, so turning [1, 1, 144, 256] into [1, 144, 256, 1] moves no element
    // and a Reshape does the same as the Transpose.
    g.constants["final_shape"] = int_tensor({1, 144, 256, 1});
    // The new node keeps the old output name, since the graph's output still refers to it.
    last = make_node("Reshape", {last.inputs[0], "final_shape"}, last.outputs[0]);
    return g;
}

// The stored network computed channels last: every activation gets a
// channels-last twin; the element-wise operators, the means (ReduceMean over
// axes 1 and 2) and the resizes work on the twins, and only the convolutions
// go through Transposes to channels first and back.
OnnxGraph channels_last_form(const OnnxGraph& g) {
    // Copying the graph keeps the constants, inputs and outputs; only the nodes are built again.
    OnnxGraph out = g;
    out.nodes.clear();
    std::map<std::string, std::string> twin;  // channels-first name -> channels-last name
    // A name without a twin comes back unchanged, which covers constants. The nodes are visited in
    // graph order, so the twin of an activation is registered before a later node asks for it.
    auto last_of = [&](const std::string& name) { return twin.contains(name) ? twin[name] : name; };
    for (const OnnxNode& n : g.nodes) {
        const std::string& y = n.outputs[0];
        // The first Transpose disappears: its input is already channels last, so the graph's own
        // input serves as the twin of its output.
        if (n.op_type == "Transpose" && n.inputs[0] == g.inputs[0].name) {
            twin[y] = n.inputs[0];
        } else if (n.op_type == "Transpose") {  // the last node: the output is already channels last
            out.constants["final_shape"] = int_tensor({1, 144, 256, 1});
            out.nodes.push_back(make_node("Reshape", {last_of(n.inputs[0]), "final_shape"}, y));
        } else if (n.op_type == "Conv" || n.op_type == "ConvTranspose") {
            // The convolution keeps its weights, attributes and output name. Only its data input
            // is redirected to a channels-first copy made just before it, and its result is turned
            // back just after.
            OnnxNode conv = n;
            conv.inputs[0] = n.inputs[0] + "_first";
            out.nodes.push_back(make_node("Transpose", {last_of(n.inputs[0])}, conv.inputs[0], {{"perm", ints({0, 3, 1, 2})}}));
            out.nodes.push_back(conv);
            out.nodes.push_back(make_node("Transpose", {y}, y + "_last", {{"perm", ints({0, 2, 3, 1})}}));
            twin[y] = y + "_last";
        } else if (n.op_type == "GlobalAveragePool") {
            // Axes 1 and 2 are height and width in this order. keepdims is left at its default of
            // 1, so the result is [N, 1, 1, C] and still broadcasts over the picture.
            out.nodes.push_back(make_node("ReduceMean", {last_of(n.inputs[0])}, y + "_last", {{"axes", ints({1, 2})}}));
            twin[y] = y + "_last";
        } else if (n.op_type == "Resize") {
            OnnxNode r = n;
            r.inputs[0] = last_of(n.inputs[0]);
            const auto& s = g.constants.at(n.inputs[2]).floats;
            r.inputs[2] = n.inputs[2] + "_last";
            // The channel scale moves to the end: {1, 1, 2, 2} becomes {1, 2, 2, 1}. The result
            // goes under a new name because the original constant stays in the graph.
            out.constants[r.inputs[2]] = float_tensor({4}, {s[0], s[2], s[3], s[1]});
            r.outputs[0] = y + "_last";
            out.nodes.push_back(r);
            twin[y] = y + "_last";
        } else {
            // Element-wise operators do not depend on the axis order, so renaming their inputs and
            // output is enough.
            OnnxNode e = n;
            for (auto& in : e.inputs) in = last_of(in);
            e.outputs[0] = y + "_last";
            out.nodes.push_back(e);
            twin[y] = y + "_last";
        }
    }
    return out;
}

TEST(SegmenterGraphTest, OtherFormsOfTheNetworkGiveTheSameMask) {
    auto stored = read_onnx(stored_network());
    ASSERT_TRUE(stored.has_value()) << stored.error().full();
    const std::vector<std::size_t> dims = {1, 144, 256, 3};
    // The network takes floats from 0 to 1 here, so photo bytes are divided by 255. Without the
    // photo random values do, because the forms are compared with each other and not with a known
    // mask.
    std::vector<float> input(segmenter_input_bytes);
    if (auto photo = photo_request(); !photo.empty())
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = photo[i] / 255.0f;
    else
        input = random_floats(input.size(), 7);
    // The unchanged stored graph is the reference, and it goes through the same builder and engine
    // as the other forms.
    const Outcome expected = run(*stored, dims, input);
    ASSERT_EQ(expected.error, "");
    ASSERT_EQ(expected.dims, (std::vector<std::size_t>{1, 144, 256, 1}));
    for (const OnnxGraph& form : {with_means_and_reshape(*stored), channels_last_form(*stored)}) {
        const Outcome got = run(form, dims, input);
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.dims, expected.dims);
        // The stored form runs its 1x1 convolutions before the resizes that
        // feed them, the channels-last form (Transposes between) after them:
        // only float rounding differs.
        EXPECT_LE(max_difference(got.output, expected.output), 1e-5f);
    }
}

// ConvTranspose of a channels-last input, written as ONNX defines it.
std::vector<float> conv_transpose_reference(const std::vector<float>& x, std::size_t h, std::size_t w, std::size_t c,
                                            const std::vector<float>& weights, const std::vector<float>& bias,
                                            std::size_t m, std::size_t k, std::size_t stride, std::size_t pad,
                                            std::size_t out_pad, std::size_t groups, std::size_t& oh, std::size_t& ow) {
    // With h = 5, stride 2, kernel 3, padding 1 and output padding 1 this gives 2 * 4 + 1 + 3 - 2
    // = 10. The result goes back through oh and ow, which the caller needs for the expected
    // dimensions.
    oh = stride * (h - 1) + out_pad + k - 2 * pad;
    ow = stride * (w - 1) + out_pad + k - 2 * pad;
    // Every group reads gin input channels and writes gout output channels. With c = 4, m = 6 and
    // 2 groups these are 2 and 3; both divisions must come out even.
    const std::size_t gin = c / groups, gout = m / groups;
    std::vector<float> y(oh * ow * m);
    for (std::size_t p = 0; p < oh * ow; ++p)
        for (std::size_t o = 0; o < m; ++o) y[p * m + o] = bias[o];
    // Each input value is spread over a k x k patch of the output, and overlapping patches add up.
    // That is why the output starts as the bias and is only added to.
    for (std::size_t iy = 0; iy < h; ++iy)
        for (std::size_t ix = 0; ix < w; ++ix)
            for (std::size_t i = 0; i < c; ++i)
                for (std::size_t o = 0; o < gout; ++o)
                    for (std::size_t ky = 0; ky < k; ++ky)
                        for (std::size_t kx = 0; kx < k; ++kx) {
                            // The position is signed because padding cuts off the border: input
                            // row 0 with padding 1 starts at output row -1, which is skipped
                            // below.
                            const std::ptrdiff_t oy = std::ptrdiff_t(iy * stride + ky) - std::ptrdiff_t(pad);
                            const std::ptrdiff_t ox = std::ptrdiff_t(ix * stride + kx) - std::ptrdiff_t(pad);
                            if (oy < 0 || ox < 0 || oy >= std::ptrdiff_t(oh) || ox >= std::ptrdiff_t(ow)) continue;
                            const std::size_t g = i / gin;
                            // Weights are laid out as [c, gout, k, k], and the group offset
                            // chooses the output channel: with gin 2 and gout 3, input channel 3
                            // is in group 1 and adds to channels 3 to 5.
                            y[(oy * ow + ox) * m + g * gout + o] +=
                                x[(iy * w + ix) * c + i] * weights[((i * gout + o) * k + ky) * k + kx];
                        }
    return y;
}

TEST(SegmenterGraphTest, ConvTransposeMatchesItsDefinition) {
    struct Case {
        std::size_t c, m, k, stride, pad, out_pad, groups;
        bool summed;  // through a Sigmoid, added to itself
    };
    // The first two are the block form (stride equal to the kernel): its
    // pixels leave their blocks at the output, or for the sum inside the
    // subgraph. The others are the general operator.
    for (const Case& t : {Case{3, 2, 2, 2, 0, 0, 1, false}, Case{3, 2, 2, 2, 0, 0, 1, true},
                          Case{3, 2, 3, 2, 1, 1, 1, false}, Case{4, 6, 2, 2, 0, 0, 2, false}}) {
        SCOPED_TRACE(::testing::Message() << "k " << t.k << " stride " << t.stride << " groups " << t.groups
                                          << (t.summed ? " summed" : ""));
        const std::size_t h = 5, w = 7;
        // Input and reference are channels last, while the operator works channels first; the
        // Transposes around it in the graph bridge the two.
        const auto x = random_floats(h * w * t.c, 11);
        const auto weights = random_floats(t.c * (t.m / t.groups) * t.k * t.k, 12);
        const auto bias = random_floats(t.m, 13);
        std::map<std::string, OnnxAttribute> attributes = {
            {"strides", ints({std::int64_t(t.stride), std::int64_t(t.stride)})},
            {"pads", ints(std::vector<std::int64_t>(4, std::int64_t(t.pad)))},
            {"output_padding", ints({std::int64_t(t.out_pad), std::int64_t(t.out_pad)})},
            {"group", integer(std::int64_t(t.groups))}};
        OnnxGraph g = graph_of({make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}}),
                                make_node("ConvTranspose", {"a", "w", "b"}, "y", attributes)},
                               "z");
        std::string last = "y";
        // The sum makes a later node read the convolution's pixels, so their order must already be
        // right inside the graph and not just at its output.
        if (t.summed) {
            g.nodes.push_back(make_node("Sigmoid", {"y"}, "s"));
            g.nodes.push_back(make_node("Add", {"s", "s"}, "sum"));
            last = "sum";
        }
        g.nodes.push_back(make_node("Transpose", {last}, "z", {{"perm", ints({0, 2, 3, 1})}}));
        g.constants["w"] = float_tensor({std::int64_t(t.c), std::int64_t(t.m / t.groups), std::int64_t(t.k), std::int64_t(t.k)}, weights);
        g.constants["b"] = float_tensor({std::int64_t(t.m)}, bias);
        // Both are set by the reference call that follows, so they may only be used after it.
        std::size_t oh = 0, ow = 0;
        auto expected = conv_transpose_reference(x, h, w, t.c, weights, bias, t.m, t.k, t.stride, t.pad,
                                                 t.out_pad, t.groups, oh, ow);
        // The graph adds the Sigmoid to itself, so the expected value is twice 1 / (1 + exp(-v)).
        if (t.summed)
            for (float& v : expected) v = 2.0f / (1.0f + std::exp(-v));
        const Outcome got = run(g, {1, h, w, t.c}, x);
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.dims, (std::vector<std::size_t>{1, oh, ow, t.m}));
        EXPECT_LE(max_difference(got.output, expected), 1e-5f);
    }
}

// Linear resize of one channels-last plane, with edge pixels repeated outside.
std::vector<float> resize_reference(const std::vector<float>& x, std::size_t h, std::size_t w, std::size_t c,
                                    std::size_t oh, std::size_t ow, const std::string& mode) {
    // Maps an output position to a source position. Doubling 5 rows in half_pixel mode sends row 0
    // to 0.5 / 2 - 0.5 = -0.25 and row 9 to 4.25, which the clamp holds at 0 and 4. align_corners
    // divides by size - 1, so it needs an output of more than one pixel.
    auto source = [&](std::size_t out, std::size_t in, std::size_t size) {
        const double scale = double(size) / double(in);
        double s = mode == "align_corners" ? out * double(in - 1) / double(size - 1)
                 : mode == "asymmetric"    ? out / scale
                                           : (out + 0.5) / scale - 0.5;
        return std::clamp(s, 0.0, double(in - 1));
    };
    std::vector<float> y(oh * ow * c);
    for (std::size_t oy = 0; oy < oh; ++oy)
        for (std::size_t ox = 0; ox < ow; ++ox) {
            const double sy = source(oy, h, oh), sx = source(ox, w, ow);
            const std::size_t y0 = std::size_t(sy), x0 = std::size_t(sx);
            // On the last row or column the second neighbour is the pixel itself, so nothing is
            // read past the edge.
            const std::size_t y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
            const double fy = sy - y0, fx = sx - x0;
            for (std::size_t k = 0; k < c; ++k) {
                auto at = [&](std::size_t yy, std::size_t xx) { return double(x[(yy * w + xx) * c + k]); };
                // Mixes horizontally in the upper and the lower row first, then vertically by fy.
                // The sum is made in double and rounded to float once.
                y[(oy * ow + ox) * c + k] = float((1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
                                                  fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1)));
            }
        }
    return y;
}

TEST(SegmenterGraphTest, ResizeMatchesItsDefinition) {
    struct Case {
        std::string mode;
        bool channels_first;  // through Transposes, or on the channels-last input itself
        std::size_t oh, ow;   // given as sizes when not twice the input
    };
    const std::size_t h = 5, w = 6, c = 3;
    // The sizes cover exact doubling, 9 x 11, where align_corners lands on whole and half source
    // positions, and 7 x 4, which enlarges one axis and shrinks the other.
    for (const Case& t : {Case{"half_pixel", true, 10, 12}, Case{"half_pixel", false, 10, 12},
                          Case{"align_corners", true, 9, 11}, Case{"asymmetric", false, 10, 12},
                          Case{"half_pixel", true, 7, 4}}) {
        SCOPED_TRACE(t.mode + " to " + std::to_string(t.oh) + "x" + std::to_string(t.ow));
        // Exact doubling is passed as scales and other targets as sizes, so both ways of giving
        // the target are run.
        const bool twice = t.oh == 2 * h && t.ow == 2 * w;
        OnnxGraph g = graph_of({}, "z");
        std::string in = "x";
        // The channels-first form still needs a Transpose after the resize, so its result is y
        // there; otherwise the resize writes the output z itself.
        const std::string resized = t.channels_first ? "y" : "z";
        if (t.channels_first) {
            g.nodes.push_back(make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}}));
            in = "a";
        }
        std::map<std::string, OnnxAttribute> attributes = {{"mode", text("linear")},
                                                           {"coordinate_transformation_mode", text(t.mode)}};
        if (twice) {
            g.constants["scales"] = t.channels_first ? float_tensor({4}, {1, 1, 2, 2}) : float_tensor({4}, {1, 2, 2, 1});
            // Resize inputs go by position: the empty name leaves out the second one, and the
            // sizes form below also leaves out the scales.
            g.nodes.push_back(make_node("Resize", {in, "", "scales"}, resized, attributes));
        } else {
            const auto oh = std::int64_t(t.oh), ow = std::int64_t(t.ow);
            g.constants["sizes"] = t.channels_first ? int_tensor({1, std::int64_t(c), oh, ow}) : int_tensor({1, oh, ow, std::int64_t(c)});
            g.nodes.push_back(make_node("Resize", {in, "", "", "sizes"}, resized, attributes));
        }
        if (t.channels_first) g.nodes.push_back(make_node("Transpose", {"y"}, "z", {{"perm", ints({0, 2, 3, 1})}}));
        const auto x = random_floats(h * w * c, 21);
        const Outcome got = run(g, {1, h, w, c}, x);
        ASSERT_EQ(got.error, "");
        EXPECT_LE(max_difference(got.output, resize_reference(x, h, w, c, t.oh, t.ow, t.mode)), 1e-5f);
    }
}

// The order can be swapped because both steps are linear and the interpolation weights of a pixel
// add up to 1, so the bias comes through unchanged. A Relu is not linear and has to stay after the
// resize.
TEST(SegmenterGraphTest, AResizeBeforeAPointwiseConvolutionKeepsItsResult) {
    // The builder runs such a convolution first, on the smaller picture: the
    // bias, the sizes' channel count and the Relu after it must still come out right.
    struct Case {
        const char* what;
        std::size_t m;  // output channels
        bool sizes;     // the resize given as sizes instead of scales
        bool second_reader;  // the resized tensor also read by a Sigmoid added to the result
    };
    const std::size_t h = 4, w = 5, c = 6;
    // The input has 6 channels, so 4 and 9 make the swapped resize work on fewer or more channels
    // than the graph states. The second reader needs m equal to 6 for its Add.
    for (const Case& t : {Case{"to fewer channels, by scales", 4, false, false},
                          Case{"to fewer channels, by sizes", 4, true, false},
                          Case{"to more channels", 9, false, false},
                          Case{"with a second reader", 6, false, true}}) {
        SCOPED_TRACE(t.what);
        OnnxGraph g = graph_of({make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}})}, "z");
        // No coordinate mode is given, so ONNX's default, half_pixel, applies; the reference below
        // is called with that mode.
        const std::map<std::string, OnnxAttribute> linear = {{"mode", text("linear")}};
        if (t.sizes) {
            g.constants["sizes"] = int_tensor({1, std::int64_t(c), std::int64_t(2 * h), std::int64_t(2 * w)});
            g.nodes.push_back(make_node("Resize", {"a", "", "", "sizes"}, "r", linear));
        } else {
            g.constants["scales"] = float_tensor({4}, {1, 1, 2, 2});
            g.nodes.push_back(make_node("Resize", {"a", "", "scales"}, "r", linear));
        }
        g.nodes.push_back(make_node("Conv", {"r", "w", "b"}, "y", {{"kernel_shape", ints({1, 1})}}));
        g.nodes.push_back(make_node("Relu", {"y"}, "v"));
        std::string last = "v";
        if (t.second_reader) {
            // The Sigmoid reads the resized tensor itself, so that tensor must still exist with
            // its own values even if the convolution no longer uses it.
            g.nodes.push_back(make_node("Sigmoid", {"r"}, "s"));
            g.nodes.push_back(make_node("Add", {"v", "s"}, "sum"));
            last = "sum";
        }
        g.nodes.push_back(make_node("Transpose", {last}, "z", {{"perm", ints({0, 2, 3, 1})}}));
        const auto weights = random_floats(t.m * c, 52), bias = random_floats(t.m, 53);
        // A 1 x 1 kernel leaves one weight per pair of output and input channel, so weights[o * c
        // + i] below is the whole lookup.
        g.constants["w"] = float_tensor({std::int64_t(t.m), std::int64_t(c), 1, 1}, weights);
        g.constants["b"] = float_tensor({std::int64_t(t.m)}, bias);
        const auto x = random_floats(h * w * c, 51);
        const Outcome got = run(g, {1, h, w, c}, x);
        ASSERT_EQ(got.error, "");
        ASSERT_EQ(got.dims, (std::vector<std::size_t>{1, 2 * h, 2 * w, t.m}));

        const auto resized = resize_reference(x, h, w, c, 2 * h, 2 * w, "half_pixel");
        std::vector<float> expected(4 * h * w * t.m);
        // Works out the graph in its written order: resize, convolve each of the 4 * h * w pixels,
        // then the Relu.
        for (std::size_t p = 0; p < 4 * h * w; ++p)
            for (std::size_t o = 0; o < t.m; ++o) {
                float sum = bias[o];
                for (std::size_t i = 0; i < c; ++i) sum += weights[o * c + i] * resized[p * c + i];
                float out = std::max(sum, 0.0f);
                // The Sigmoid of the resize, as many channels as the convolution here.
                if (t.second_reader) out += 1.0f / (1.0f + std::exp(-resized[p * c + o]));
                expected[p * t.m + o] = out;
            }
        EXPECT_LE(max_difference(got.output, expected), 1e-5f);
    }
}

TEST(SegmenterGraphTest, APooledSumKeepsItsResult) {
    // Where only the pool reads a sum, the builder pools both operands and
    // adds the means; a Relu after the pool must still apply to the sum of
    // the means. Where the sum is read again, it is made as it is.
    const std::size_t h = 3, w = 4, c = 3;
    auto x = random_floats(h * w * c, 61);
    // Channel 0 now lies between -3 and -1. Its Sigmoid adds at most 0.27, so the sum stays below
    // 0 and the Relu must give 0. A Relu on the two means separately would let the Sigmoid's
    // positive mean through.
    for (std::size_t i = 0; i < x.size(); i += c) x[i] -= 2.0f;  // channel 0's mean below 0
    for (bool read_again : {false, true}) {
        SCOPED_TRACE(read_again ? "the sum read again" : "the sum read by the pool alone");
        OnnxGraph g = graph_of({make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}}),
                                make_node("Sigmoid", {"a"}, "g"), make_node("Add", {"a", "g"}, "s"),
                                make_node("GlobalAveragePool", {"s"}, "p"), make_node("Relu", {"p"}, "r")},
                               "r");
        // The Mul reads the sum at full size and spreads the pooled value over it. The output name
        // has to follow to z, because graph_of was told r.
        if (read_again) {
            g.nodes.push_back(make_node("Mul", {"s", "r"}, "m"));
            g.nodes.push_back(make_node("Transpose", {"m"}, "z", {{"perm", ints({0, 2, 3, 1})}}));
            g.outputs[0].name = "z";
        }
        std::vector<float> sum(x.size()), mean(c, 0.0f);
        for (std::size_t i = 0; i < x.size(); ++i) {
            sum[i] = x[i] + 1.0f / (1.0f + std::exp(-x[i]));
            // Values are channels last, so i % c is the channel. Dividing every term by h * w
            // gives the mean without a second pass.
            mean[i % c] += sum[i] / float(h * w);
        }
        for (float& m : mean) m = std::max(m, 0.0f);
        std::vector<float> expected = mean;
        if (read_again) {
            expected.resize(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) expected[i] = sum[i] * mean[i % c];
        }
        const Outcome got = run(g, {1, h, w, c}, x);
        ASSERT_EQ(got.error, "");
        // Guards the test's own data: if the mean were positive, the Relu would change nothing and
        // its place would not be tested.
        ASSERT_EQ(mean[0], 0.0f);  // the Relu has something to do
        EXPECT_LE(max_difference(got.output, expected), 1e-5f);
    }
}

TEST(SegmenterGraphTest, ConstantOperandsFollowTheOrderOfTheOtherOperand) {
    // Channels first, a [C, 1, 1] scale lines up with axis 1 (channels last in
    // memory); a scalar first operand broadcasts over everything.
    OnnxGraph g = graph_of({make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}}),
                            make_node("Mul", {"a", "scale"}, "m"),
                            make_node("Add", {"offset", "m"}, "s"),
                            make_node("Transpose", {"s"}, "z", {{"perm", ints({0, 2, 3, 1})}})},
                           "z");
    // Three different factors, one of them negative, so a scale applied along a wrong axis or in a
    // wrong order changes the result.
    g.constants["scale"] = float_tensor({3, 1, 1}, {2.0f, -1.0f, 0.5f});
    g.constants["offset"] = float_tensor({}, {1.5f});
    const auto x = random_floats(4 * 5 * 3, 41);
    const Outcome got = run(g, {1, 4, 5, 3}, x);
    ASSERT_EQ(got.error, "");
    std::vector<float> expected(x.size());
    const float scale[] = {2.0f, -1.0f, 0.5f};
    // In channels-last memory the channel repeats every three values: value 4 belongs to channel 1
    // and becomes -x + 1.5.
    for (std::size_t i = 0; i < x.size(); ++i) expected[i] = x[i] * scale[i % 3] + 1.5f;
    EXPECT_LE(max_difference(got.output, expected), 1e-6f);
}

TEST(SegmenterGraphTest, LeavesOutWhatTheOutputDoesNotNeed) {
    // A pooled branch that only a second output reads, and one that nothing reads.
    OnnxGraph g = graph_of({make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}}),
                            make_node("GlobalAveragePool", {"a"}, "pooled"),
                            make_node("GlobalAveragePool", {"a"}, "unread"),
                            make_node("Sigmoid", {"a"}, "s"),
                            make_node("Transpose", {"s"}, "z", {{"perm", ints({0, 2, 3, 1})}})},
                           "z");
    // The graph now declares two outputs, but run compares z alone; the pooled branch must neither
    // fail the build nor disturb z.
    g.outputs.push_back(OnnxValueInfo{"pooled", int(OnnxType::Float), {}, false});
    const auto x = random_floats(4 * 4 * 2, 31);
    const Outcome got = run(g, {1, 4, 4, 2}, x);
    ASSERT_EQ(got.error, "");
    std::vector<float> expected(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) expected[i] = 1.0f / (1.0f + std::exp(-x[i]));
    EXPECT_LE(max_difference(got.output, expected), 1e-5f);
}

TEST(SegmenterGraphTest, RefusesWhatItCannotRun) {
    struct Case {
        const char* what;
        std::vector<OnnxNode> nodes;
        std::string error;
    };
    // Shared by the cases that need a channels-first tensor; the others feed the channels-last
    // input straight to the operator.
    const auto to_first = make_node("Transpose", {"x"}, "a", {{"perm", ints({0, 3, 1, 2})}});
    // Each case names its last output y, which makes the node names in the expected texts
    // predictable. The last case fails on the graph's output and not on a node, so its text names
    // the output by index.
    const std::vector<Case> cases = {
        {"an operator outside the set", {make_node("Softmax", {"x"}, "y")},
         "node 'Softmax_y' (Softmax): the operator is not supported"},
        {"a convolution of a channels-last tensor as if channels first", {make_node("Conv", {"x", "w"}, "y")},
         "node 'Conv_y' (Conv): its input would need its elements moved between axes, which is not supported"},
        {"a nearest resize", {to_first, make_node("Resize", {"a", "", "scales"}, "y", {{"mode", text("nearest")}})},
         "node 'Resize_y' (Resize): only mode linear is supported"},
        {"a mean over channels", {make_node("ReduceMean", {"x"}, "y", {{"axes", ints({3})}})},
         "node 'ReduceMean_y' (ReduceMean): a mean over axes other than the two spatial ones is not supported"},
        {"an output left channels first", {to_first, make_node("Relu", {"a"}, "y")},
         "the network's output 0 would need its elements moved between axes, which is not supported"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        OnnxGraph g = graph_of(t.nodes, "y");
        // With input dimensions {1, 4, 4, 2} axis 1 also has size 4, so these weights fit the
        // convolution by shape. The refusal is therefore about the order of the elements and not
        // about a size mismatch.
        g.constants["w"] = float_tensor({2, 4, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0});
        g.constants["scales"] = float_tensor({4}, {1, 1, 2, 2});
        // The input values do not matter, but there must be 4 * 4 * 2 = 32 of them. Both constants
        // are present in every case, also where no node reads them.
        EXPECT_EQ(run(g, {1, 4, 4, 2}, std::vector<float>(32, 0.5f)).error, t.error);
    }
}

}  // namespace
}  // namespace quorvel::background
