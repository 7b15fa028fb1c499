#pragma once
// Texture: one OpenGL texture holding an RGBA picture, freed with the
// object. It must be created, changed and destroyed on the window's thread
// while the window's context is current, which is why the application
// object, its owner, is destroyed before the window.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "media/video/preview_slot.hpp"
#include "theme/image.hpp"

namespace quorvel::app {

class Texture {
public:
    // Linear filtering, clamped edges. `name` is for logs and tests.
    Texture(std::string name, const RgbaImage& image);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Replaces the picture; a new size reallocates the texture.
    void update(const RgbaImage& image);
    // The same from RGBA rows held elsewhere (the preview slot's frame), so
    // the pixels go to the driver without a copy of our own first.
    void update(int width, int height, const std::uint8_t* rgba);

    ImTextureID id() const;
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string name_;
    unsigned int texture_ = 0;
    int width_ = 0, height_ = 0;
};

// The textures whose pixels changed (made, replaced or freed) since the last
// call, each once, so that the window loop can tell a frame that shows new
// pixels through unchanged draw lists from one that shows nothing new, and
// where on the screen they are.
std::vector<ImTextureID> take_changed_textures();

// The preview's upload, as the frame update does it once per new frame:
// straight from the slot's frame into the texture named "video", made on
// the first frame. The caller holds the frame's reference meanwhile.
void upload_preview_frame(std::unique_ptr<Texture>& texture, const media::PreviewFrame& frame);

}  // namespace quorvel::app
