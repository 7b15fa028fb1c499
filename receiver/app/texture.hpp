#pragma once
// Texture: one OpenGL texture holding an RGBA picture, freed with the
// object. It must be created, changed and destroyed on the window's thread
// while the window's context is current, which is why the application
// object, its owner, is destroyed before the window.

#include <string>

#include <imgui.h>

#include "image.hpp"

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

    ImTextureID id() const;
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    std::string name_;
    unsigned int texture_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace quorvel::app
