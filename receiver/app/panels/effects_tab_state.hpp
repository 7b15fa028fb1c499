#pragma once
// EffectsTabState: the Effects tab's block of the application object. It
// holds the edit still waiting to be saved, remembers, for this run only,
// what the background choice needs to put back (the last blur strength, the
// last picture, the user's own picture), holds the five built-in picture
// thumbnails with the size they were made at, the message about a refused
// picture, and the running picture picker.
//
// Touched only on the window's thread; the picker's worker shares nothing
// with it but its own result slot (picture_picker.hpp).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "captures/picture_picker.hpp"
#include "shell/texture.hpp"
#include "storage/effects.hpp"

namespace quorvel::app {

struct EffectsTabState {
    // An edit waiting to be saved; the frame update commits it once no
    // pointer button is held over the drawn tab.
    std::optional<Effects> pending_effects;
    // Set by the tab in every frame it is drawn; cleared by the update.
    bool shown = false;
    // Thumbnails of the built-in pictures, in the tiles' order.
    std::array<std::unique_ptr<Texture>, 5> builtin_picture_textures;
    // The size the five were last rendered at.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> builtin_picture_size;
    // The user's own picture: once set, the "Your image" tile is offered.
    std::optional<std::string> own_picture_path;
    // The picture background last in force, put back by a switch to Image.
    std::optional<std::string> last_picture_choice;
    // The strength put back by a switch to Blur.
    float blur_strength = 0.6f;
    // Why the last picked picture was refused; shown under the Background controls.
    std::optional<std::string> background_message;
    // The file dialog running on its worker, until its result is collected.
    std::unique_ptr<PickerWorker> picker_worker;
    // The dialog "Choose image…" opens; empty for the system's (tests put a fake here).
    OpenPictureDialog open_dialog;
};

}  // namespace quorvel::app
