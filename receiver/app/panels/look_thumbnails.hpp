#pragma once
// The look thumbnails of the Effects tab: the current camera picture with
// each colour look applied, one texture per look ("look-none", "look-warm",
// "look-cool", "look-bw", "look-vivid", "look-studio", "look-fade").
//
// They are made from the engine's look frame, a small YUY2 copy of a recent
// decoded frame, through the media layer's own look tables and conversion,
// so a card shows exactly what choosing it would do to the camera picture
// (with the user's current adjustments; the background effect never applies).
// Making them costs seven copies, table passes and conversions, so they are
// made again only when what they show changes: a new look frame, another
// adjustment, or another chosen look (the key). Textures are created on the
// first making and only updated afterwards; their number and names never
// change.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/video/preview_slot.hpp"
#include "shell/texture.hpp"
#include "storage/effects.hpp"
#include "theme/image.hpp"

namespace quorvel::app {

// The cards' order: the picture without a look first.
inline constexpr std::array<Look, 7> thumbnail_looks{Look::None,  Look::Warm,   Look::Cool, Look::BlackWhite,
                                                     Look::Vivid, Look::Studio, Look::Fade};

std::size_t thumbnail_slot(Look look);
// "none", "warm", "cool", "bw", "vivid", "studio", "fade".
std::string_view look_short_name(Look look);
// "look-" and the short name.
std::string thumbnail_texture_name(Look look);

// What the thumbnails were last made from. The background is not part of
// it: thumbnails never show it. Adjustments compare as floats, so a NaN
// never equals and is made again every time.
struct ThumbnailKey {
    std::uint64_t frame_id = 0;
    float brightness = 0, contrast = 0, saturation = 0, temperature = 0;
    Look look = Look::None;
    friend bool operator==(const ThumbnailKey&, const ThumbnailKey&) = default;
};

ThumbnailKey thumbnail_key(std::uint64_t frame_id, const Effects& effects);

// Whether a look frame can be converted: both sides non-zero and at least
// width x height x 2 bytes.
bool usable_look_frame(const media::LookPreview& frame);

// The seven pictures of a usable look frame, in slot order: each look with
// the adjustments of `effects` and no background.
std::array<RgbaImage, 7> render_look_thumbnails(const media::LookPreview& frame, const Effects& effects);

class LookThumbnails {
public:
    // Without textures (headless tests), pictures are made but not uploaded.
    explicit LookThumbnails(bool upload_textures) : upload_(upload_textures) {}

    // The frame update's step: the effects that count are the pending edit
    // when there is one, else the saved effects. Returns true when the
    // pictures were made again.
    bool update(const std::optional<Effects>& pending, const Effects& saved, media::PreviewSlot* slot);

    // The texture of a look's card; none until the first look frame.
    const Texture* texture(Look look) const { return textures_[thumbnail_slot(look)].get(); }
    const std::optional<ThumbnailKey>& key() const { return key_; }

private:
    std::array<std::unique_ptr<Texture>, 7> textures_;
    std::optional<ThumbnailKey> key_;
    bool upload_;
};

}  // namespace quorvel::app
