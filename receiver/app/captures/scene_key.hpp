#pragma once
// SceneKey: what of the phone's live camera state and the applied effects a
// scene chip compares against the state that stood when its scene was
// applied. Bitrates count in steps of 100 kbit/s and zoom in tenths, so the
// phone settling on a nearby value does not mark a scene as modified; any
// change of look, adjustment or background does.
//
// Also here: the equality of effects and of scene lists that the strip and
// the Settings window use, and the scene made from the live state. All of it
// is pure computation on values.

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/messages.hpp"
#include "storage/effects.hpp"
#include "storage/scene.hpp"

namespace quorvel::app {

struct SceneKey {
    std::string camera;
    std::string codec;
    Effects effects;
    std::uint64_t bitrate_100k = 0;
    std::int64_t zoom_tenths = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    bool mirror = false;
    bool torch = false;
    bool stabilization = false;

    static SceneKey from_state(const link::State& state, const Effects& effects);
    friend bool operator==(const SceneKey& a, const SceneKey& b);
};

// Zoom times ten, rounded half away from zero; not a number gives 0 and
// values past the 64-bit range stop at its ends.
std::int64_t zoom_tenths(double zoom);

// Numbers compare numerically (a value that is not a number equals nothing,
// itself included), a picture path byte for byte.
bool effects_eq(const Effects& a, const Effects& b);

// The first `count` slots of both lists, slot by slot; the caller has
// checked that both hold that many.
bool scene_slots_eq(const SceneSlots& a, const SceneSlots& b, std::size_t count);

// A scene named `name` from the phone's state: position and lens of its
// camera (a scene names its camera that way, not by id), the rest of the
// state unrounded, and a copy of the effects.
Scene scene_from_current(std::string name, const link::State& state, const link::Camera& camera,
                         const Effects& effects);

}  // namespace quorvel::app
