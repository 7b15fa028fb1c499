#pragma once
// BackgroundConfig: the frame path's validated form of a background choice.
//
// It has the cases of Background (Off, Blur, Image) under these invariants: a
// blur strength lies in [0, 1] and is never NaN; an image path is not blank,
// is at most 4096 bytes long and holds no NUL byte. `from_effects` is the only
// way to make one; applied to its own result it gives the same value.

#include "storage/effects.hpp"

namespace quorvel {

class BackgroundConfig {
public:
    using Off = Background::Off;
    using Blur = Background::Blur;
    using Image = Background::Image;

    // Off gives Off. Blur: a NaN strength becomes 0.6, others are clamped to
    // [0, 1]. Image: a blank path, a path of more than 4096 bytes or one with a
    // NUL byte gives Off; any other path is kept as it is (untrimmed).
    static BackgroundConfig from_effects(const Background& background);
    static BackgroundConfig from_effects(const Effects& effects) { return from_effects(effects.background); }

    BackgroundConfig() = default;  // Off

    const Background::Choice& choice() const { return value_.choice; }
    bool is_off() const { return value_.is_off(); }
    const Blur* blur() const { return value_.blur(); }
    const Image* image() const { return value_.image(); }

    // The same choice as a settings value.
    const Background& background() const { return value_; }

    friend bool operator==(const BackgroundConfig&, const BackgroundConfig&) = default;

private:
    Background value_;
};

inline constexpr std::size_t max_background_path_bytes = 4096;

}  // namespace quorvel
