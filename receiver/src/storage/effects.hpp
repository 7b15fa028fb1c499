#pragma once
// The picture effects the user chooses, as one plain value: a colour look,
// four adjustments and a background choice; plus the recording container.
//
// The same value is stored at the root of settings.json and in every scene,
// and the frame path turns it into look tables and a background
// configuration. Adjustments are meaningful in [-1, 1] and a blur strength in
// [0, 1]; values read from the file are normalised to that, values made in
// memory may lie outside until the frame path clamps them.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

enum class Look { Warm, Cool, BlackWhite, Vivid, Studio, Fade, None };

// Every look in its fixed order: warm, cool, black_white, vivid, studio, fade, none.
inline constexpr std::array<Look, 7> all_looks{Look::Warm,   Look::Cool, Look::BlackWhite, Look::Vivid,
                                               Look::Studio, Look::Fade, Look::None};

// "warm", "cool", "black_white", "vivid", "studio", "fade", "none".
std::string_view look_name(Look look);
// The look of an exact (case-sensitive) name; empty for any other text.
std::optional<Look> look_from_name(std::string_view name);

// Off, a blur of the background, or a picture behind the person. An Image path
// that begins with "builtin:" names a built-in picture; any other names a file.
struct Background {
    struct Off {
        friend bool operator==(const Off&, const Off&) = default;
    };
    struct Blur {
        float strength = 0.6f;
        friend bool operator==(const Blur&, const Blur&) = default;
    };
    struct Image {
        std::string path;
        friend bool operator==(const Image&, const Image&) = default;
    };
    using Choice = std::variant<Off, Blur, Image>;

    Choice choice;

    Background() = default;
    Background(Off off) : choice(off) {}
    Background(Blur blur) : choice(blur) {}
    Background(Image image) : choice(std::move(image)) {}

    bool is_off() const { return std::holds_alternative<Off>(choice); }
    const Blur* blur() const { return std::get_if<Blur>(&choice); }
    const Image* image() const { return std::get_if<Image>(&choice); }

    friend bool operator==(const Background&, const Background&) = default;
};

// "off", "blur" or "image".
std::string_view background_mode_name(const Background& background);

struct Effects {
    Look look = Look::None;
    float brightness = 0.0f;
    float contrast = 0.0f;
    float saturation = 0.0f;
    float temperature = 0.0f;  // negative is cooler, positive warmer
    Background background;

    friend bool operator==(const Effects&, const Effects&) = default;
};

enum class CaptureFormat { Mp4, Mkv };

// "mp4" or "mkv", also the file extension of a recording.
std::string_view capture_format_name(CaptureFormat format);

}  // namespace quorvel
