#pragma once
// Settings: the root record of settings.json, a plain value copied and
// compared whole. A default-constructed Settings holds the defaults, with the
// four default scene slots.
//
// The reader takes the object form or the array form (fields in declaration
// order). A missing field keeps its default and an unknown key is skipped; a
// known key given twice or a value of the wrong kind fails the whole record,
// except for `effects` and `scenes`, which fall back to their own defaults.
// An output size or rate outside what the output can be built with (width and
// height 2..7680, fps 1..240) is read as its default.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "storage/effects.hpp"
#include "storage/json_reader.hpp"
#include "storage/scene.hpp"

namespace quorvel {

struct Settings {
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::uint32_t fps = 30;
    bool hw_decode = false;
    std::string device = "/dev/video10";
    bool auto_connect = true;
    std::optional<std::string> last_phone;
    std::optional<std::string> last_phone_id;
    bool close_to_tray = true;
    bool onboarded = false;
    Effects effects;
    std::optional<std::string> captures_dir;
    CaptureFormat capture_format = CaptureFormat::Mp4;
    SceneSlots scenes = default_scenes();
    bool mic_auto = true;
    float mic_gain_db = 0.0f;

    friend bool operator==(const Settings&, const Settings&) = default;

    static Result<Settings> deserialize(const JsonValue& value);
};

// Bounds of the output size and rate that a read keeps.
inline constexpr std::uint32_t min_output_side = 2;
inline constexpr std::uint32_t max_output_side = 7680;
inline constexpr std::uint32_t min_output_fps = 1;
inline constexpr std::uint32_t max_output_fps = 240;

// The whole file text: one pretty-printed object, no line break at the end.
// Never writes a value the reader refuses.
std::string serialize_settings(const Settings& settings);

// Reads settings.json text: the record, then only white space.
Result<Settings> parse_settings(std::string_view text);

}  // namespace quorvel
