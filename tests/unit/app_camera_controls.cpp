// The camera controls' choices: what each control shows for a phone's
// capabilities and state, and the one Control record a change sends.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "panels/camera_controls.hpp"

namespace quorvel::app {
namespace {

// Checks the decisions behind the camera controls as plain function calls, with no window drawn.
// The helpers build a phone's formats and its reported state, and the tests pass these to the
// functions that choose labels, ranges and picks. A pick comes back as an optional Control: empty
// means there is nothing to send, otherwise json() turns it into the record text to compare. The
// slider rule is the one part with memory, which the caller keeps in an optional between frames.
link::Format format(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> fps) { return {w, h, std::move(fps)}; }

// The fixed "back" camera and "h264" codec matter to the pick tests: choosing either again has to
// yield no record.
link::State state_at(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    link::State state;
    state.camera = "back";
    state.width = w;
    state.height = h;
    state.fps = fps;
    state.codec = "h264";
    return state;
}

// Comparing the whole text also proves which keys are absent, so a pick that should send one key
// can't slip in a second.
std::string json(const link::Control& control) { return link::write_record(control); }

TEST(CameraControls, CurrentCameraAndFormatAreFirstMatches) {
    link::Capabilities caps;
    caps.cameras = {{"front", "Front", "front", "wide", {}, {format(1280, 720, {30})}, {}},
                    {"back", "Wide", "back", "wide", {}, {format(1920, 1080, {30}), format(1920, 1080, {60})}, {}},
                    {"back", "Other", "back", "tele", {}, {}, {}}};
    const auto state = state_at(1920, 1080, 60);
    const link::Camera* camera = current_camera(caps, state);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->name, "Wide");
    // The state runs at 60, which only formats[1] lists, yet formats[0] is expected: the match
    // goes by size and ignores the rate.
    EXPECT_EQ(current_format(*camera, state), &camera->formats[0]);
    EXPECT_EQ(current_format(*camera, state_at(640, 480, 30)), nullptr);
    auto unknown = state;
    // A camera id missing from the capabilities gives a null pointer, not a fallback to the first
    // camera.
    unknown.camera = "ultra";
    EXPECT_EQ(current_camera(caps, unknown), nullptr);
}

TEST(CameraControls, PresetCards) {
    // The only 4K format films 30, so "Best" (4K 60) is not offered.
    link::Camera camera{"back", "Wide", "back", "wide", {},
                        {format(1920, 1080, {30, 60}), format(3840, 2160, {30})}, {}};
    const auto& presets = quality_presets();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(preset_subtitle(presets[0]), "1080p · 30");
    EXPECT_EQ(preset_subtitle(presets[1]), "1080p · 60");
    EXPECT_EQ(preset_subtitle(presets[2]), "4K · 60");
    EXPECT_TRUE(preset_available(camera, presets[1]));
    EXPECT_FALSE(preset_available(camera, presets[2]));
    EXPECT_EQ(preset_unavailable_text(presets[2]), "This lens can't film 4K · 60.");

    const auto state = state_at(1920, 1080, 30);
    EXPECT_TRUE(preset_selected(state, presets[0]));
    EXPECT_FALSE(preset_pick(camera, state, presets[0]));  // already selected
    EXPECT_FALSE(preset_pick(camera, state, presets[2]));  // unavailable
    auto balanced = preset_pick(camera, state, presets[1]);
    ASSERT_TRUE(balanced);
    // A preset sends size and rate together, even though only the rate differs from the state
    // here.
    EXPECT_EQ(json(*balanced), R"({"width":1920,"height":1080,"fps":60})");
}

TEST(CameraControls, ResolutionLabelsAndPickWithNearestRate) {
    EXPECT_EQ(resolution_label(640, 480), "640 × 480 (VGA)");
    EXPECT_EQ(resolution_label(1920, 1080), "1920 × 1080 (1080p)");
    EXPECT_EQ(resolution_label(3840, 2160), "3840 × 2160 (4K)");
    // A name needs both dimensions to match: 1440 and 1280 wide share the 1080 height but get no
    // "(1080p)".
    EXPECT_EQ(resolution_label(1440, 1080), "1440 × 1080");
    EXPECT_EQ(resolution_label(1280, 1080), "1280 × 1080");

    struct Case {
        std::uint32_t state_fps;
        std::vector<std::uint32_t> rates;
        const char* sent;
    };
    // The rate sent is the listed one closest to the state's. For 60 against {30, 24} the
    // distances are 30 and 36, so 30 goes out; for 27 against {24, 30} both are 3.
    const Case cases[] = {
        {27, {24, 30}, R"({"width":1280,"height":720,"fps":24})"},  // a tie goes to the earlier rate
        {29, {24, 30}, R"({"width":1280,"height":720,"fps":30})"},
        {60, {30, 24}, R"({"width":1280,"height":720,"fps":30})"},
        {0, {24, 30}, R"({"width":1280,"height":720,"fps":24})"},
        {30, {}, R"({"width":1280,"height":720})"},  // a format without rates sends none
    };
    for (const auto& c : cases) {
        // The state's size must differ from 1280 × 720, or the pick would be empty whatever the
        // rates.
        auto pick = resolution_pick(state_at(1920, 1080, c.state_fps), format(1280, 720, c.rates));
        ASSERT_TRUE(pick);
        EXPECT_EQ(json(*pick), c.sent) << c.state_fps;
    }
    // Size alone decides this: the format lacks the state's rate of 30, and still nothing is sent.
    EXPECT_FALSE(resolution_pick(state_at(1280, 720, 30), format(1280, 720, {60})));  // current size
    // Rates near the top of the range do not wrap around.
    EXPECT_EQ(nearest_fps({0, 4294967295u}, 4294967290u), 4294967295u);
}

TEST(CameraControls, CodecItemsAndSingleKeyPicks) {
    link::Capabilities none;
    // Capabilities that name no codecs still offer these two, in this order.
    EXPECT_EQ(codec_items(none), (std::vector<std::string>{"h264", "hevc"}));
    EXPECT_EQ(codec_item_text("h264"), "H.264");
    EXPECT_EQ(codec_item_text("hevc"), "HEVC");
    EXPECT_EQ(codec_item_text("av1-x"), "AV1-X");

    const auto state = state_at(1920, 1080, 30);
    EXPECT_FALSE(codec_pick(state, "h264"));
    EXPECT_EQ(json(*codec_pick(state, "hevc")), R"({"codec":"hevc"})");
    EXPECT_FALSE(fps_pick(state, 30));
    EXPECT_EQ(json(*fps_pick(state, 60)), R"({"fps":60})");
    link::Camera front{"front", "Front", "front", "wide", {}, {}, {}};
    link::Camera back{"back", "Back", "back", "wide", {}, {}, {}};
    EXPECT_FALSE(lens_pick(state, back));
    EXPECT_EQ(json(*lens_pick(state, front)), R"({"camera":"front"})");
}

TEST(CameraControls, RangesFromThePhoneAreCheckedBeforeAnySlider) {
    // Bitrate always has a slider: a missing or reversed range falls back to 2 to 60, while equal
    // ends such as 5 and 5 are kept.
    EXPECT_EQ(bitrate_range_mbps(std::nullopt), (SliderRange{2, 60}));
    EXPECT_EQ(bitrate_range_mbps(link::Range<std::uint64_t>{1'000'000, 20'000'000}), (SliderRange{1, 20}));
    EXPECT_EQ(bitrate_range_mbps(link::Range<std::uint64_t>{20'000'000, 1'000'000}), (SliderRange{2, 60}));
    EXPECT_EQ(bitrate_range_mbps(link::Range<std::uint64_t>{5'000'000, 5'000'000}), (SliderRange{5, 5}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(zoom_range(link::Range<double>{1, 10}), (SliderRange{1, 10}));
    // Zoom has no fallback range, so an unusable one gives an empty result.
    EXPECT_FALSE(zoom_range(std::nullopt));
    EXPECT_FALSE(zoom_range(link::Range<double>{10, 1}));
    // NaN compares false with everything, so a check for minimum above maximum alone would let
    // this range through.
    EXPECT_FALSE(zoom_range(link::Range<double>{nan, 10}));
    // This range is in order, so it takes a separate test for finite ends to refuse it.
    EXPECT_FALSE(zoom_range(link::Range<double>{1, inf}));

    EXPECT_DOUBLE_EQ(shown_zoom(std::nullopt, 0.5, {1, 10}), 1.0);  // raised to the minimum
    EXPECT_DOUBLE_EQ(shown_zoom(std::nullopt, 12, {1, 10}), 12.0);   // never lowered to the maximum
    // A value in the first argument wins over the state's zoom of 2.
    EXPECT_DOUBLE_EQ(shown_zoom(3.5, 2, {1, 10}), 3.5);
    // A NaN zoom in the state shows as the range's minimum.
    EXPECT_DOUBLE_EQ(shown_zoom(std::nullopt, nan, {1, 10}), 1.0);
}

TEST(CameraControls, BitrateConversionSaturates) {
    EXPECT_EQ(bitrate_bits(12), 12'000'000u);
    // The fraction is cut, not rounded: 7,999,999.9 bits become 7,999,999.
    EXPECT_EQ(bitrate_bits(7.9999999), 7'999'999u);
    EXPECT_EQ(bitrate_bits(-1), 0u);
    EXPECT_EQ(bitrate_bits(std::numeric_limits<double>::quiet_NaN()), 0u);
    // Converting a double beyond the integer's range is undefined in C++, so the limit has to be
    // applied before the cast.
    EXPECT_EQ(bitrate_bits(1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(json(bitrate_control(12)), R"({"bitrate":12000000})");
    EXPECT_EQ(json(zoom_control(2.5)), R"({"zoom":2.5})");
}

TEST(CameraControls, DragRuleSendsOnceAtRelease) {
    // Carries the knob's value from one frame to the next; slider_commit both reads and changes
    // it.
    std::optional<double> drag;
    std::vector<double> sent;
    // Dragging the knob from 8 to 12 over four frames, then letting go.
    for (double value : {9.0, 10.0, 11.0, 12.0})
        if (auto v = slider_commit(drag, value, {.changed = true, .dragging = true})) sent.push_back(*v);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(drag, 12.0);
    // The release frame reports no change of its own, yet the held value has to go out now, and
    // only once.
    if (auto v = slider_commit(drag, 12.0, {.drag_ended = true})) sent.push_back(*v);
    EXPECT_EQ(sent, std::vector<double>{12.0});
    EXPECT_FALSE(drag);

    // A click on the track or a key changes the value without a drag: sent at once.
    EXPECT_EQ(slider_commit(drag, 20.0, {.changed = true}), 20.0);
    // A quiet frame sends nothing, and a value left from a drag whose end
    // was never seen does not survive a frame without the knob held.
    drag = 33.0;
    EXPECT_FALSE(slider_commit(drag, 8.0, {}));
    EXPECT_FALSE(drag);
}

TEST(CameraControls, ThreeCardWidth) {
    // Widths come out whole: three cards of 97 take 291 of 308, and three of 98 take 294 of 310.
    EXPECT_FLOAT_EQ(three_card_width(308), 97);
    EXPECT_FLOAT_EQ(three_card_width(310), 98);
    // Too little room gives zero, never a negative width.
    EXPECT_FLOAT_EQ(three_card_width(10), 0);
}

}  // namespace
}  // namespace quorvel::app
