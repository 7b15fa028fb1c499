// Scene keys and equality, the scene made from the live state, and fitting a
// scene to what the phone offers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "captures/scene_fit.hpp"
#include "captures/scene_key.hpp"

namespace quorvel::app {
namespace {

// Checks how a live phone state and its effects become a coarse key, how effects and scene slots
// compare, and how a scene is made from a state and camera and later fitted to the cameras a phone
// lists. The small builders supply plain states, cameras, formats and scenes, so a test can change
// just the fields it is about. This NaN serves as the bad number in zooms and ranges.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Everything but bitrate and zoom is fixed, so two states from here differ only through the
// arguments. The h264 codec matters further down, where fit_scene falls back to it.
link::State state_with(std::uint64_t bitrate, double zoom) {
    link::State state;
    state.camera = "0";
    state.codec = "h264";
    state.width = 1920;
    state.height = 1080;
    state.fps = 30;
    state.bitrate = bitrate;
    state.zoom = zoom;
    return state;
}

TEST(SceneKey, RoundsBitrateToWholeStepsAndZoomToTenths) {
    struct Case {
        std::uint64_t bitrate;
        std::uint64_t bitrate_100k;
        double zoom;
        std::int64_t tenths;
    };
    // Bitrate is cut down, not rounded: 8099999 / 100000 gives 80. Zoom times ten is rounded with
    // halves away from zero, so 2.25 becomes 22.5 and then 23, and -2.25 becomes -23. NaN turns
    // into 0, and values too big for 64 bits stop at the type's limits, because converting them
    // directly is undefined in C++.
    const Case cases[] = {
        {8000000, 80, 2.25, 23},
        {8050000, 80, 2.24, 22},
        {8099999, 80, -2.25, -23},
        {99999, 0, nan, 0},
        {0, 0, 1e300, std::numeric_limits<std::int64_t>::max()},
        {100000, 1, -1e300, std::numeric_limits<std::int64_t>::min()},
        {7999999, 79, 1.04, 10},
    };
    for (const auto& c : cases) {
        const auto key = SceneKey::from_state(state_with(c.bitrate, c.zoom), Effects{});
        EXPECT_EQ(key.bitrate_100k, c.bitrate_100k) << c.bitrate;
        EXPECT_EQ(key.zoom_tenths, c.tenths) << c.zoom;
    }
}

TEST(SceneKey, EqualOnlyWhenEveryFieldIs) {
    const Effects effects;
    const auto base = SceneKey::from_state(state_with(8000000, 1.0), effects);
    // Both sides reduce to 80 bitrate steps and 10 zoom tenths, so a small drift leaves the key
    // unchanged. The next two lines each cross one step: 79, then 11.
    EXPECT_EQ(base, SceneKey::from_state(state_with(8099999, 1.04), effects));
    EXPECT_NE(base, SceneKey::from_state(state_with(7999999, 1.0), effects));
    EXPECT_NE(base, SceneKey::from_state(state_with(8000000, 1.1), effects));

    auto state = state_with(8000000, 1.0);
    state.torch = true;
    EXPECT_NE(base, SceneKey::from_state(state, effects));
    // A fresh state turns the torch off again. Otherwise the torch alone would make the keys
    // differ and the camera check would prove nothing.
    state = state_with(8000000, 1.0);
    state.camera = "1";
    EXPECT_NE(base, SceneKey::from_state(state, effects));
    Effects warm;
    warm.look = Look::Warm;
    EXPECT_NE(base, SceneKey::from_state(state_with(8000000, 1.0), warm));
}

TEST(EffectsEq, NumbersCompareNumericallyAndPathsByteForByte) {
    Effects a, b;
    EXPECT_TRUE(effects_eq(a, b));
    a.brightness = std::numeric_limits<float>::quiet_NaN();
    b.brightness = a.brightness;
    EXPECT_FALSE(effects_eq(a, b)) << "not a number equals nothing, itself included";
    EXPECT_FALSE(effects_eq(a, a));

    // New objects are needed because a and b now hold NaN, which would make them unequal whatever
    // their backgrounds.
    Effects picture_a, picture_b;
    picture_a.background = Background::Image{"/pics/a.png"};
    picture_b.background = Background::Image{"/pics/b.png"};
    EXPECT_FALSE(effects_eq(picture_a, picture_b));
    picture_b.background = Background::Image{"/pics/a.png"};
    EXPECT_TRUE(effects_eq(picture_a, picture_b));

    Effects blur_a, blur_b;
    blur_a.background = Background::Blur{0.5f};
    blur_b.background = Background::Blur{0.6f};
    EXPECT_FALSE(effects_eq(blur_a, blur_b));
    EXPECT_FALSE(effects_eq(blur_a, Effects{}));
}

TEST(SceneSlotsEq, EmptyAgainstFilledDiffersAndAllEmptyIsEqual) {
    const SceneSlots empty(4);
    EXPECT_TRUE(scene_slots_eq(empty, empty, 4));
    SceneSlots one = empty;
    // Index 2 lies outside a count of 2, which covers indexes 0 and 1, but inside a count of 4.
    one[2] = Scene{};
    EXPECT_FALSE(scene_slots_eq(empty, one, 4));
    EXPECT_TRUE(scene_slots_eq(empty, one, 2)) << "only the given count is compared";
    SceneSlots other = one;
    EXPECT_TRUE(scene_slots_eq(one, other, 4));
    other[2]->name = "Other";
    EXPECT_FALSE(scene_slots_eq(one, other, 4));
    other = one;
    // The same slots go in on both sides, so a shortcut that calls an object equal to itself would
    // fail here.
    other[2]->zoom = nan;
    EXPECT_FALSE(scene_slots_eq(other, other, 4));
}

TEST(SceneFromCurrent, TakesPositionAndLensFromTheCameraAndTheRestFromTheState) {
    link::State state = state_with(6000000, 1.7);
    state.width = 1280;
    state.height = 720;
    state.codec = "hevc";
    state.mirror = true;
    state.torch = true;
    state.stabilization = false;
    link::Camera camera;
    camera.id = "back-0";
    camera.position = "back";
    camera.lens = "tele";
    Effects effects;
    effects.look = Look::Warm;
    effects.background = Background::Image{"/pics/room.png"};
    const Scene scene = scene_from_current("Scene 2", state, camera, effects);
    EXPECT_EQ(scene.name, "Scene 2");
    EXPECT_EQ(scene.position, "back");
    EXPECT_EQ(scene.lens, "tele");
    EXPECT_EQ(scene.codec, "hevc");
    EXPECT_EQ(scene.width, 1280u);
    EXPECT_EQ(scene.height, 720u);
    EXPECT_EQ(scene.fps, 30u);
    EXPECT_EQ(scene.bitrate, 6000000u);
    EXPECT_EQ(scene.zoom, 1.7);
    EXPECT_TRUE(scene.mirror);
    EXPECT_TRUE(scene.torch);
    EXPECT_FALSE(scene.stabilization);
    EXPECT_EQ(scene.effects, effects);
}

link::Format format(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> fps) { return {w, h, std::move(fps)}; }

link::Camera camera(std::string id, std::string position, std::string lens, std::vector<link::Format> formats) {
    link::Camera c;
    c.id = std::move(id);
    c.name = c.id;
    c.position = std::move(position);
    c.lens = std::move(lens);
    c.formats = std::move(formats);
    return c;
}

Scene scene(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
    Scene s;
    s.width = w;
    s.height = h;
    s.fps = fps;
    return s;
}

TEST(FitScene, PicksTheNearestSizeThenTheNearestRate) {
    struct Case {
        Scene scene;
        std::vector<link::Format> formats;
        std::uint32_t width, height, fps;
    };
    // Size distance is the width difference plus the height difference, and the rate breaks ties.
    // For 1600x900, both 1280x720 and 1920x1080 are 320 + 180 = 500 away, so at 30 the larger
    // format wins on its exact rate. At 45, rates 30 and 60 are both 15 off and the earlier, lower
    // one is taken. Without formats the scene's size and rate stay; a format without rates gives
    // its size only.
    const Case cases[] = {
        {scene(1920, 1080, 60), {format(1280, 720, {30, 60}), format(1920, 1080, {30}), format(1920, 1080, {60})},
         1920, 1080, 60},
        {scene(1920, 1080, 60), {format(1920, 1080, {24, 30}), format(3840, 2160, {60})}, 1920, 1080, 30},
        {scene(1600, 900, 30), {format(1280, 720, {60}), format(1920, 1080, {30})}, 1920, 1080, 30},
        {scene(1600, 900, 45), {format(1280, 720, {30}), format(1920, 1080, {60})}, 1280, 720, 30},
        {scene(1280, 720, 45), {format(1280, 720, {24, 30, 60})}, 1280, 720, 30},
        // Summed in 32 bits, the far format's distance would wrap round to 2 and win.
        {scene(1, 1, 30), {format(1000, 1000, {30}), format(0xFFFFFFFFu, 4, {30})}, 1000, 1000, 30},
        {scene(1280, 720, 45), {}, 1280, 720, 45},
        {scene(1280, 720, 45), {format(640, 480, {})}, 640, 480, 45},
    };
    for (const auto& c : cases) {
        const auto cam = camera("0", "back", "wide", c.formats);
        link::Capabilities caps;
        caps.cameras = {cam};
        const auto control = fit_scene(c.scene, caps, state_with(8000000, 1.0), cam);
        EXPECT_EQ(control.width, c.width);
        EXPECT_EQ(control.height, c.height);
        EXPECT_EQ(control.fps, c.fps) << c.scene.width << "x" << c.scene.height << "@" << c.scene.fps;
    }
}

TEST(FitScene, FallsBackToTheCameraInUseAndItsFormats) {
    const auto front = camera("front-0", "front", "wide", {format(1280, 720, {30})});
    const auto back_tele = camera("back-2", "back", "tele", {format(3840, 2160, {60})});
    link::Capabilities caps;
    // The back camera comes first, so getting front-0 shows that the fallback is the camera in
    // use, not the first listed. Sharing only the position is not enough for a match.
    caps.cameras = {back_tele, front};
    Scene s = scene(1920, 1080, 60);  // back wide, which this phone lacks
    const auto control = fit_scene(s, caps, state_with(8000000, 1.0), front);
    EXPECT_EQ(control.camera, "front-0");
    EXPECT_EQ(control.width, 1280u);
    EXPECT_EQ(control.fps, 30u);

    s.lens = "tele";
    EXPECT_EQ(fit_scene(s, caps, state_with(8000000, 1.0), front).camera, "back-2");
}

TEST(FitScene, CodecBitrateZoomAndFeatures) {
    auto cam = camera("0", "back", "wide", {format(1920, 1080, {30})});
    link::Capabilities caps;
    caps.cameras = {cam};
    Scene s = scene(1920, 1080, 30);
    s.codec = "hevc";
    s.bitrate = 50000000;
    s.zoom = 8.0;
    s.torch = true;
    auto state = state_with(8000000, 1.0);

    // With no limits reported, the scene's codec and bitrate pass unchanged. Zoom and torch work
    // the other way: the camera lists neither, so the scene's 8.0 and its torch request are left
    // out.
    auto control = fit_scene(s, caps, state, cam);
    EXPECT_EQ(control.codec, "hevc") << "a phone that lists no codecs gets the scene's";
    EXPECT_EQ(control.bitrate, 50000000u);
    EXPECT_FALSE(control.zoom) << "no zoom range, no zoom key";
    EXPECT_FALSE(control.torch);
    EXPECT_FALSE(control.stabilization);
    EXPECT_EQ(control.mirror, false) << "mirror is always sent";
    EXPECT_FALSE(control.audio);

    caps.codecs = {"h264"};
    caps.bitrate = link::Range<std::uint64_t>{1000000, 20000000};
    cam.zoom = link::Range<double>{1.0, 5.0};
    cam.features = {"torch", "stabilization"};
    // The list holds its own copy of cam, so it must be filled again after cam changes. The
    // 50000000 bitrate is now cut to 20000000 and the 8.0 zoom to 5.0.
    caps.cameras = {cam};
    control = fit_scene(s, caps, state, cam);
    EXPECT_EQ(control.codec, "h264") << "the phone's current codec when it lacks the scene's";
    EXPECT_EQ(control.bitrate, 20000000u);
    EXPECT_EQ(control.zoom, 5.0);
    EXPECT_EQ(control.torch, true);
    EXPECT_EQ(control.stabilization, true);

    // Equal ends are a valid range with one choice, so a check against reversed ranges must still
    // let them through.
    caps.bitrate = link::Range<std::uint64_t>{3000000, 3000000};
    EXPECT_EQ(fit_scene(s, caps, state, cam).bitrate, 3000000u);

    // Reversed ranges from a phone are not used.
    caps.bitrate = link::Range<std::uint64_t>{20000000, 1000000};
    cam.zoom = link::Range<double>{5.0, 1.0};
    caps.cameras = {cam};
    control = fit_scene(s, caps, state, cam);
    EXPECT_EQ(control.bitrate, 50000000u);
    EXPECT_FALSE(control.zoom);
    // Ordered comparisons with NaN are false, so testing for max < min would miss this range,
    // while min <= max fails for it just as for a reversed one.
    cam.zoom = link::Range<double>{1.0, nan};
    caps.cameras = {cam};
    EXPECT_FALSE(fit_scene(s, caps, state, cam).zoom);
}

}  // namespace
}  // namespace quorvel::app
