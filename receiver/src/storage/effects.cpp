/*
 * Maps looks, background choices and recording containers to fixed names; look_from_name searches
 * all_looks through look_name, so both directions share one set of spellings.
 */
#include "storage/effects.hpp"

namespace quorvel {

std::string_view look_name(Look look) {
    switch (look) {
    case Look::Warm: return "warm";
    case Look::Cool: return "cool";
    case Look::BlackWhite: return "black_white";
    case Look::Vivid: return "vivid";
    case Look::Studio: return "studio";
    case Look::Fade: return "fade";
    case Look::None: return "none";
    }
    // Reached only by a value outside the enumerators; every named look returns inside the switch.
    return "none";
}

std::optional<Look> look_from_name(std::string_view name) {
    for (Look look : all_looks)
        if (look_name(look) == name) return look;
    return std::nullopt;
}

std::string_view background_mode_name(const Background& background) {
    if (background.blur()) return "blur";
    if (background.image()) return "image";
    return "off";
}

std::string_view capture_format_name(CaptureFormat format) {
    return format == CaptureFormat::Mkv ? "mkv" : "mp4";
}

}  // namespace quorvel
