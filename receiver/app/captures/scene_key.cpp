/*
 * Reduces live state to a coarse key and copies it into a scene, and compares both kinds of value.
 * Keys round bitrate and zoom before they are compared, while scenes are compared on exact values.
 * Both comparisons go through effects_eq, so a new effects field has to be added there to count in
 * either. A new field of the key or the scene likewise needs adding both where it is filled and
 * where it is compared.
 */
#include "captures/scene_key.hpp"

#include <cmath>
#include <limits>

namespace quorvel::app {

// For example, 1.25 becomes 12.5 and then 13, and -1.25 becomes -13.
std::int64_t zoom_tenths(double zoom) {
    const double tenths = std::round(zoom * 10.0);  // halves away from zero
    // Must come before the range checks: every comparison with NaN is false, so it would fall
    // through to the cast, which is undefined for it.
    if (std::isnan(tenths)) return 0;
    // 2^63 is exactly representable; anything at or past it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (tenths >= limit) return std::numeric_limits<std::int64_t>::max();
    // Strictly less, unlike the upper check: -2^63 itself fits in the result type, 2^63 does not.
    if (tenths < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(tenths);
}

SceneKey SceneKey::from_state(const link::State& state, const Effects& effects) {
    SceneKey key;
    key.camera = state.camera;
    key.codec = state.codec;
    key.effects = effects;
    // Integer division rounds down, so 8000000 and 8099999 both give 80.
    key.bitrate_100k = state.bitrate / 100000;
    // The `app::` is needed: inside the struct's own function the bare name finds the data member,
    // not the free function.
    key.zoom_tenths = app::zoom_tenths(state.zoom);
    key.width = state.width;
    key.height = state.height;
    key.fps = state.fps;
    key.mirror = state.mirror;
    key.torch = state.torch;
    key.stabilization = state.stabilization;
    return key;
}

bool operator==(const SceneKey& a, const SceneKey& b) {
    return a.camera == b.camera && a.codec == b.codec && effects_eq(a.effects, b.effects) &&
           a.bitrate_100k == b.bitrate_100k && a.zoom_tenths == b.zoom_tenths && a.width == b.width &&
           a.height == b.height && a.fps == b.fps && a.mirror == b.mirror && a.torch == b.torch &&
           a.stabilization == b.stabilization;
}

namespace {

// Backgrounds of different kinds fall through to false. Pictures match by path alone; the file's
// contents play no part.
bool background_eq(const Background& a, const Background& b) {
    if (a.is_off() && b.is_off()) return true;
    if (a.blur() && b.blur()) return a.blur()->strength == b.blur()->strength;
    if (a.image() && b.image()) return a.image()->path == b.image()->path;
    return false;
}

bool scene_eq(const Scene& a, const Scene& b) {
    return a.width == b.width && a.height == b.height && a.fps == b.fps && a.bitrate == b.bitrate &&
           a.zoom == b.zoom && a.mirror == b.mirror && a.torch == b.torch && a.stabilization == b.stabilization &&
           a.name == b.name && a.position == b.position && a.lens == b.lens && a.codec == b.codec &&
           effects_eq(a.effects, b.effects);
}

}  // namespace

bool effects_eq(const Effects& a, const Effects& b) {
    return a.brightness == b.brightness && a.contrast == b.contrast && a.saturation == b.saturation &&
           a.temperature == b.temperature && a.look == b.look && background_eq(a.background, b.background);
}

bool scene_slots_eq(const SceneSlots& a, const SceneSlots& b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        // Past this line both slots are filled or both are empty, so testing `x` alone is enough
        // before reading `*y`.
        if (x.has_value() != y.has_value()) return false;
        if (x && !scene_eq(*x, *y)) return false;
    }
    return true;
}

Scene scene_from_current(std::string name, const link::State& state, const link::Camera& camera,
                         const Effects& effects) {
    Scene scene;
    scene.name = std::move(name);
    scene.position = camera.position;
    scene.lens = camera.lens;
    scene.codec = state.codec;
    scene.width = state.width;
    scene.height = state.height;
    scene.fps = state.fps;
    scene.bitrate = state.bitrate;
    scene.zoom = state.zoom;
    scene.mirror = state.mirror;
    scene.torch = state.torch;
    scene.stabilization = state.stabilization;
    scene.effects = effects;
    return scene;
}

}  // namespace quorvel::app
