// Per-frame media work at 1920 x 1080, each next to a plain memcpy of the same
// number of bytes in the same run, the bandwidth every pass is measured against,
// or next to the passes it replaces.
// The look pass and the feed write print their ratio to the memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gst/video/video.h>

#include "ratio.hpp"
#include "textured_stream.hpp"

#include "media/effects/colour_matrix.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"
#include "media/gst_ptr.hpp"
#include "media/video/i420_yuy2.hpp"
#include "media/video/recode_nv12.hpp"
#include "media/video/yuy2_nv12.hpp"
#include "media/wincam/feed_layout.hpp"
#include "media/wincam/feed_sample.hpp"
#include "media/wincam/feed_writer.hpp"
#include "platform/shared_memory.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::media;

constexpr std::size_t width = 1920;
constexpr std::size_t height = 1080;
constexpr std::size_t yuy2_bytes = width * height * 2;
constexpr std::size_t nv12_bytes = width * height * 3 / 2;
constexpr std::size_t preview_width = 640;
constexpr std::size_t preview_height = 360;

std::vector<std::uint8_t> test_frame(std::size_t size) {
    std::vector<std::uint8_t> frame(size);
    for (std::size_t i = 0; i < size; ++i) frame[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    return frame;
}

// Mean milliseconds of one run of the product's path and of its baseline.
struct PairTimes {
    double product_ms = 0;
    double baseline_ms = 0;
};

// Each iteration runs `baseline` and then `product`, each timed on its own,
// after five warm-up rounds of both, so both see the same caches.
// `reset`, when given, runs untimed before each round.
template <typename Baseline, typename Product, typename Reset = void (*)()>
PairTimes time_pair(benchmark::State& state, Baseline baseline, Product product, Reset reset = [] {}) {
    for (int warm = 0; warm < 5; ++warm) {
        reset();
        baseline();
        product();
    }
    double product_s = 0, baseline_s = 0;
    for (auto _ : state) {
        reset();
        benchmark::ClobberMemory();
        auto start = bench::Steady::now();
        baseline();
        benchmark::ClobberMemory();
        baseline_s += bench::seconds_since(start);
        start = bench::Steady::now();
        product();
        benchmark::ClobberMemory();
        product_s += bench::seconds_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    return {1000 * product_s / n, 1000 * baseline_s / n};
}

void BM_Memcpy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> from = test_frame(size);
    std::vector<std::uint8_t> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Memcpy)->Arg(yuy2_bytes)->Arg(nv12_bytes)->Arg(preview_width * preview_height * 4);

// The settings the look pass is measured with: a look as the user picks it,
// whose tables are lines (what most settings cost on every path), and a
// slider setting with 14 entries of a table off its line, which the
// 256-bit path finds in two layers of buckets, its worst: of every look
// with brightness and saturation at one whole percent and contrast and
// temperature at another (282806 settings that change the picture), 262582
// are on their lines, 19599 need one layer and 625 two. The plain path
// computes the look's lines and leaves the other (14 entries of a table off
// its line, more than it compares) to its pairs, where the 128-bit path
// finds them in the same two layers; the 512-bit path costs the same on
// every setting: what it looks up depends on the frame alone. The plain and
// 128-bit paths are also measured on settings with a few entries of a table
// off its line, each of their forms: one to eight compared with each byte,
// in layers, or as one run of each table.
Effects sliders(Look look, float brightness, float contrast, float saturation, float temperature) {
    Effects effects;
    effects.look = look;
    effects.brightness = brightness;
    effects.contrast = contrast;
    effects.saturation = saturation;
    effects.temperature = temperature;
    return effects;
}

struct LookSetting {
    const char* name;
    Effects effects;
};

const LookSetting look_settings[] = {
    {"vivid", sliders(Look::Vivid, 0, 0, 0, 0)},
    {"furthest off the lines", sliders(Look::None, -0.71f, -0.20f, -0.80f, -0.85f)},
    {"1 entry of a table off its line", sliders(Look::None, -1.00f, 0.89f, 0.89f, -1.00f)},
    {"2 entries of a table off its line", sliders(Look::None, -0.91f, -0.44f, -0.44f, -0.91f)},
    {"3 entries of a table off its line", sliders(Look::None, -0.46f, -0.02f, -0.02f, -0.46f)},
    {"5 entries of a table off its line", sliders(Look::None, -0.19f, 0.33f, 0.33f, -0.19f)},
    {"8 entries of a table off its line", sliders(Look::None, -0.37f, -0.93f, -0.93f, -0.37f)},
    {"5 entries of a table off its line in one run", sliders(Look::None, 0.01f, -1.00f, 0.01f, -1.00f)},
};

const char* plain_form_name(LookPlainForm form) {
    switch (form) {
        case LookPlainForm::Lines: return ", lines";
        case LookPlainForm::Compares: return ", lines, entries off them compared";
        case LookPlainForm::Runs: return ", lines, entries off them as runs";
        case LookPlainForm::Layers: return ", lines, entries off them in layers";
        case LookPlainForm::Pairs: break;
    }
    return ", pairs";
}

const char* look_pass_name(LookPassPath path) {
    switch (path) {
        case LookPassPath::Plain: return "plain";
        case LookPassPath::Ssse3: return "128-bit byte shuffles";
        case LookPassPath::Avx2: return "256-bit";
        case LookPassPath::Avx512Vbmi: return "512-bit byte permutes";
        case LookPassPath::Widest: break;
    }
    return "widest";
}

// The frames the look pass is measured on: a decoded picture of the
// benchmarks' textured stream, and a frame of one luma value under chroma of
// every value, the worst case of the plain path's pair tables (a large flat
// surface of varied colour).
const std::vector<std::uint8_t>& look_input(std::int64_t which) {
    static const std::vector<std::uint8_t> picture = [] {
        auto pictures = bench::textured_pictures(30, "YUY2");
        return pictures && pictures->back().size() == yuy2_bytes ? std::move(pictures->back())
                                                                 : std::vector<std::uint8_t>{};
    }();
    static const std::vector<std::uint8_t> flat_luma = [] {
        std::vector<std::uint8_t> frame = picture;
        const std::vector<std::uint8_t> chroma = test_frame(frame.size());
        for (std::size_t i = 0; i < frame.size(); i += 2) {
            frame[i] = 120;
            frame[i + 1] = chroma[i + 1];
        }
        return frame;
    }();
    return which == 0 ? picture : flat_luma;
}

// Whether `path` runs code of its own for `tables`: the 128-bit path takes
// the plain path's loops but where it finds entries in layers.
bool takes_own_code(LookPassPath path, const LookTables& tables) {
    return path != LookPassPath::Ssse3 || look_pass_plain_form(tables, path) == LookPlainForm::Layers;
}

// The look pass on each path this processor has, next to a memcpy of the
// frame; the frame is put back before each run (untimed), as each decoded
// frame is new to the pass.
void BM_LookPass(benchmark::State& state) {
    const auto path = static_cast<LookPassPath>(state.range(0));
    const std::vector<std::uint8_t>& input = look_input(state.range(2));
    if (input.empty()) {
        state.SkipWithError("the textured stream did not decode");
        return;
    }
    if (!select_look_pass(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const LookSetting& setting = look_settings[state.range(1)];
    LookTables tables = build_look_tables(setting.effects);
    prepare_look_pass(tables);
    if (!takes_own_code(path, tables)) {
        state.SkipWithError("the 128-bit path runs the plain path's code for this setting: time it on another");
        return;
    }
    std::vector<std::uint8_t> frame = input;
    std::vector<std::uint8_t> copy(yuy2_bytes);
    const PairTimes times = time_pair(
        state, [&] { std::memcpy(copy.data(), frame.data(), yuy2_bytes); }, [&] { apply_look(tables, frame); },
        [&] { std::memcpy(frame.data(), input.data(), yuy2_bytes); });
    select_look_pass(LookPassPath::Widest);
    const std::optional<std::size_t> corrections = look_pass_corrections(tables);
    const LookPassForm form = look_pass_form(tables);
    std::string what = std::string("look pass (") + look_pass_name(path) + ", " + setting.name +
                       (state.range(2) == 0 ? "" : ", flat luma under varied chroma");
    if (path == LookPassPath::Plain || path == LookPassPath::Ssse3)
        what += plain_form_name(look_pass_plain_form(tables, path));
    if (path == LookPassPath::Avx2) {
        what += corrections ? ", " + std::to_string(*corrections) + " corrected" : ", left to the pairs";
        what += form == LookPassForm::OneLayer      ? " in 1 layer"
                : form == LookPassForm::TwoLayers   ? " in 2 layers"
                : form == LookPassForm::ThreeLayers ? " in 3 layers"
                : form == LookPassForm::Runs        ? " in runs"
                : form == LookPassForm::BitSets     ? " from bit sets"
                                                    : "";
    }
    bench::report_ratio(state, what + ")", "memcpy", times.product_ms, times.baseline_ms);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yuy2_bytes));
}
// The 128-bit path on the settings it finds in layers (furthest off the
// lines, 3, 5 and 8 entries), the others being the plain path's code.
BENCHMARK(BM_LookPass)
    ->ArgsProduct({{static_cast<int>(LookPassPath::Plain), static_cast<int>(LookPassPath::Avx2),
                    static_cast<int>(LookPassPath::Avx512Vbmi)},
                   {0, 1},
                   {0, 1}})
    ->ArgsProduct({{static_cast<int>(LookPassPath::Ssse3)}, {1}, {0, 1}})
    ->ArgNames({"path", "setting", "input"})
    ->Iterations(200);
BENCHMARK(BM_LookPass)
    ->ArgsProduct({{static_cast<int>(LookPassPath::Plain)}, {2, 3, 4, 5, 6, 7}, {0}})
    ->ArgsProduct({{static_cast<int>(LookPassPath::Ssse3)}, {4, 5, 6}, {0}})
    ->ArgNames({"path", "setting", "input"})
    ->Iterations(200);

// The look pass with the camera's NV12 picture made in the same pass (the
// frame path's call while the camera is on), on each path, for the look and
// the setting furthest off the lines, next to the look pass followed by a
// separate split.
void BM_LookWithNv12(benchmark::State& state) {
    const auto path = static_cast<LookPassPath>(state.range(0));
    if (!select_look_pass(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const LookSetting& setting = look_settings[state.range(1)];
    LookTables tables = build_look_tables(setting.effects);
    prepare_look_pass(tables);
    if (!takes_own_code(path, tables)) {
        state.SkipWithError("the 128-bit path runs the plain path's code for this setting: time it on another");
        return;
    }
    std::vector<std::uint8_t> frame = test_frame(yuy2_bytes), nv12(nv12_bytes);
    const Nv12Target target{nv12.data(), width, nv12.data() + width * height, width};
    // A machine without AVX2 splits without it as well.
    auto split = path == LookPassPath::Plain || path == LookPassPath::Ssse3 ? yuy2_to_nv12_sse2 : yuy2_to_nv12;
    auto two_passes = [&] {
        apply_look(tables, frame);
        split({frame.data(), width * 2, width, height}, target);
    };
    const PairTimes times =
        time_pair(state, two_passes, [&] { apply_look_with_nv12(tables, frame, width, height, target); });
    select_look_pass(LookPassPath::Widest);
    bench::report_ratio(state,
                        std::string("look pass with the NV12 picture in one pass (") + look_pass_name(path) + ", " +
                            setting.name + ")",
                        "look pass then split", times.product_ms, times.baseline_ms);
}
BENCHMARK(BM_LookWithNv12)
    ->ArgsProduct({{static_cast<int>(LookPassPath::Plain), static_cast<int>(LookPassPath::Avx2),
                    static_cast<int>(LookPassPath::Avx512Vbmi)},
                   {0, 1}})
    ->Args({static_cast<int>(LookPassPath::Ssse3), 1})
    ->ArgNames({"path", "setting"})
    ->Iterations(200);

// The decoder's I420 picture made into the output's BT.601 frame and the
// camera's NV12 picture in one pass, next to GStreamer's conversion to YUY2
// followed by the recode with the NV12 picture, which it replaces.
void BM_I420WithNv12(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const auto matrix = matrix_to_bt601(0.2126, 0.0722);
    GstVideoInfo in_info, out_info;
    gst_video_info_set_format(&in_info, GST_VIDEO_FORMAT_I420, width, height);
    gst_video_info_set_format(&out_info, GST_VIDEO_FORMAT_YUY2, width, height);
    in_info.colorimetry.matrix = out_info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT709;
    std::vector<std::uint8_t> i420 = test_frame(GST_VIDEO_INFO_SIZE(&in_info)), converted(yuy2_bytes),
                              recoded(yuy2_bytes), nv12(nv12_bytes);
    GstVideoFrame in_frame, out_frame;
    GstBufferPtr in_buffer(gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, i420.data(), i420.size(), 0,
                                                       i420.size(), nullptr, nullptr));
    GstBufferPtr out_buffer(gst_buffer_new_wrapped_full(GstMemoryFlags(0), converted.data(), converted.size(), 0,
                                                        converted.size(), nullptr, nullptr));
    gst_video_frame_map(&in_frame, &in_info, in_buffer.get(), GST_MAP_READ);
    gst_video_frame_map(&out_frame, &out_info, out_buffer.get(), GST_MAP_WRITE);
    GstVideoConverter* converter = gst_video_converter_new(&in_info, &out_info, nullptr);
    const Nv12Target target{nv12.data(), width, nv12.data() + width * height, width};
    auto old_road = [&] {
        gst_video_converter_frame(converter, &in_frame, &out_frame);
        recode_with_nv12(*matrix, {converted.data(), width * 2, width, height}, recoded, target);
    };
    const I420Picture picture{i420.data(), width, i420.data() + width * height, width / 2,
                              i420.data() + width * height * 5 / 4, width / 2, width, height};
    const PairTimes times =
        time_pair(state, old_road, [&] { i420_to_yuy2(picture, &*matrix, recoded, &target); });
    gst_video_converter_free(converter);
    gst_video_frame_unmap(&out_frame);
    gst_video_frame_unmap(&in_frame);
    bench::report_ratio(state, "I420 to BT.601 YUY2 with the NV12 picture in one pass",
                        "conversion to YUY2, then recode with NV12", times.product_ms, times.baseline_ms);
}
BENCHMARK(BM_I420WithNv12)->Iterations(200);

// A decoded BT.709 frame recoded as BT.601, next to a memcpy of the frame.
void BM_Bt601Recode(benchmark::State& state) {
    const auto matrix = matrix_to_bt601(0.2126, 0.0722);
    std::vector<std::uint8_t> frame = test_frame(yuy2_bytes);
    std::vector<std::uint8_t> copy(yuy2_bytes);
    const PairTimes times = time_pair(
        state, [&] { std::memcpy(copy.data(), frame.data(), yuy2_bytes); }, [&] { convert_to_bt601(*matrix, frame); });
    bench::report_ratio(state, "BT.709 to BT.601 recoding", "memcpy", times.product_ms, times.baseline_ms);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yuy2_bytes));
}
BENCHMARK(BM_Bt601Recode)->Iterations(200);

// The recode of a decoded frame with the camera's NV12 picture made in the
// same pass, next to the recode followed by a separate split of the frame.
void BM_RecodeWithNv12(benchmark::State& state) {
    const auto matrix = matrix_to_bt601(0.2126, 0.0722);
    const std::vector<std::uint8_t> decoded = test_frame(yuy2_bytes);
    std::vector<std::uint8_t> recoded(yuy2_bytes), nv12(nv12_bytes);
    const Yuy2Picture source{decoded.data(), width * 2, width, height};
    const Nv12Target target{nv12.data(), width, nv12.data() + width * height, width};
    auto two_passes = [&] {
        convert_to_bt601(*matrix, decoded, recoded);
        yuy2_to_nv12({recoded.data(), width * 2, width, height}, target);
    };
    const PairTimes times =
        time_pair(state, two_passes, [&] { recode_with_nv12(*matrix, source, recoded, target); });
    bench::report_ratio(state, "recode with the NV12 picture in one pass", "recode then split", times.product_ms,
                        times.baseline_ms);
}
BENCHMARK(BM_RecodeWithNv12)->Iterations(200);

void BM_Yuy2ToRgbaPreview(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = test_frame(preview_width * preview_height * 2);
    for (auto _ : state) benchmark::DoNotOptimize(yuy2_to_rgba(frame, preview_width, preview_height));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * preview_width * preview_height * 4));
}
BENCHMARK(BM_Yuy2ToRgbaPreview);

void BM_ScaleYuy2(benchmark::State& state) {
    const auto dst_width = static_cast<std::size_t>(state.range(0));
    const auto dst_height = static_cast<std::size_t>(state.range(1));
    const std::vector<std::uint8_t> frame = test_frame(yuy2_bytes);
    for (auto _ : state) benchmark::DoNotOptimize(scale_yuy2(frame, width, height, dst_width, dst_height));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst_width * dst_height * 2));
}
BENCHMARK(BM_ScaleYuy2)->Args({160, 90})->Args({256, 144});

// An NV12 sample as the camera pipeline's appsink hands it over.
GstSamplePtr nv12_sample(std::uint32_t w, std::uint32_t h) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_NV12, w, h);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const std::vector<std::uint8_t> pattern = test_frame(map.size);
    std::memcpy(map.data, pattern.data(), map.size);
    gst_buffer_unmap(buffer, &map);
    GstCapsPtr caps(gst_video_info_to_caps(&info));
    GstSamplePtr sample(gst_sample_new(buffer, caps.get(), nullptr, nullptr));
    gst_buffer_unref(buffer);
    return sample;
}

// The feed write as the camera's appsink callback makes it, next to a memcpy
// of the same bytes.
void BM_FeedWrite(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    const std::string name = "/quorvel-bench-" + std::to_string(getpid());
    {
        auto feed = create_feed(name);
        if (!feed) {
            state.SkipWithError(feed.error().text().c_str());
            return;
        }
        FrameFeedWriter writer(name);
        const GstSamplePtr sample = nv12_sample(width, height);
        const std::vector<std::uint8_t> frame = test_frame(nv12_bytes);
        std::vector<std::uint8_t> copy(nv12_bytes);
        const PairTimes times =
            time_pair(state, [&] { std::memcpy(copy.data(), frame.data(), nv12_bytes); },
                      [&] { write_nv12_sample(writer, sample.get()); });
        if (!writer.is_open()) state.SkipWithError("the feed did not open");
        bench::report_ratio(state, "feed write of a 1920x1080 NV12 sample", "memcpy", times.product_ms,
                            times.baseline_ms);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nv12_bytes));
    }
    platform::remove_shared_memory(name);
}
BENCHMARK(BM_FeedWrite)->Iterations(300);

}  // namespace
