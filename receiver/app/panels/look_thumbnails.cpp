/*
 * Makes one picture per colour look from the latest look frame and keeps the matching textures.
 * LookThumbnails::update drives it: it picks the effects that count, takes a frame from the slot,
 * compares the key with the last one, and only then checks, renders and uploads. Slot order is the
 * order of thumbnail_looks everywhere, so pictures, textures and lookups share one index.
 */
#include "panels/look_thumbnails.hpp"

#include <limits>
#include <vector>

#include "core/invariant.hpp"
#include "media/effects/conversions.hpp"
#include "media/effects/looks.hpp"

namespace quorvel::app {

// texture() indexes the array with this result, so a look that is missing from thumbnail_looks
// ends in the invariant failure instead of a wrong card.
std::size_t thumbnail_slot(Look look) {
    for (std::size_t i = 0; i < thumbnail_looks.size(); ++i)
        if (thumbnail_looks[i] == look) return i;
    fail_invariant("a look without a thumbnail slot");
}

std::string_view look_short_name(Look look) {
    switch (look) {
        case Look::None: return "none";
        case Look::Warm: return "warm";
        case Look::Cool: return "cool";
        case Look::BlackWhite: return "bw";
        case Look::Vivid: return "vivid";
        case Look::Studio: return "studio";
        case Look::Fade: return "fade";
    }
    fail_invariant("an unknown look");
}

std::string thumbnail_texture_name(Look look) { return "look-" + std::string(look_short_name(look)); }

ThumbnailKey thumbnail_key(std::uint64_t frame_id, const Effects& effects) {
    return {frame_id, effects.brightness, effects.contrast, effects.saturation, effects.temperature, effects.look};
}

bool usable_look_frame(const media::LookPreview& frame) {
    if (frame.width == 0 || frame.height == 0) return false;
    // Divides instead of multiplying, so the size product in the next line cannot wrap; the zero
    // test above makes the division valid. A 160 x 90 frame needs 28800 bytes.
    if (frame.height > std::numeric_limits<std::size_t>::max() / 2 / frame.width) return false;
    return frame.pixels.size() >= frame.width * frame.height * 2;
}

std::array<RgbaImage, 7> render_look_thumbnails(const media::LookPreview& frame, const Effects& effects) {
    std::array<RgbaImage, 7> pictures;
    for (std::size_t slot = 0; slot < thumbnail_looks.size(); ++slot) {
        // apply_look changes the bytes in place, so each look starts from a fresh copy; otherwise
        // the looks would pile up from slot to slot.
        std::vector<std::uint8_t> bytes = frame.pixels;
        Effects own = effects;
        own.look = thumbnail_looks[slot];
        own.background = Background::Off{};
        const media::LookTables tables = media::build_look_tables(own);
        if (!tables.identity) media::apply_look(tables, bytes);
        pictures[slot] = RgbaImage{static_cast<int>(frame.width), static_cast<int>(frame.height),
                                   media::yuy2_to_rgba(bytes, frame.width, frame.height)};
    }
    return pictures;
}

bool LookThumbnails::update(const std::optional<Effects>& pending, const Effects& saved, media::PreviewSlot* slot) {
    if (slot == nullptr) return false;
    const Effects& effects = pending ? *pending : saved;
    // The slot's lock is held only to take the reference; the work below is
    // done on private copies.
    const std::shared_ptr<const media::LookPreview> frame = slot->latest_look_preview();
    if (!frame) return false;
    const ThumbnailKey key = thumbnail_key(frame->seq, effects);
    // The cheap comparison comes before any pixel work, so an unchanged frame with unchanged
    // effects costs almost nothing.
    if (key_ == key) return false;
    // Leaves the key as it was, so the last good pictures stay and a later call tries again.
    if (!usable_look_frame(*frame)) return false;
    const std::array<RgbaImage, 7> pictures = render_look_thumbnails(*frame, effects);
    if (upload_) {
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            if (textures_[i])
                textures_[i]->update(pictures[i]);
            else
                textures_[i] = std::make_unique<Texture>(thumbnail_texture_name(thumbnail_looks[i]), pictures[i]);
        }
    }
    // Stored only after rendering and uploading, so an exception on the way leaves the old key and
    // the next call retries. It is stored without uploads too.
    key_ = key;
    return true;
}

}  // namespace quorvel::app
