/*
 * Uploads an RGBA picture to an OpenGL texture and hands its name to ImGui. The constructor sets
 * the sampling state once, then shares the upload path with later changes, which picks between
 * overwriting and reallocating by the remembered size.
 */
#include "texture.hpp"

#include <cstdint>

#include <GL/gl.h>

namespace quorvel::app {

Texture::Texture(std::string name, const RgbaImage& image) : name_(std::move(name)) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // OpenGL's default minifying filter needs mipmaps, and none are uploaded; without this line
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    update(image);
}

Texture::~Texture() {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
}

void Texture::update(const RgbaImage& image) {
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The size starts at 0 x 0, so a first 400 x 400 picture allocates storage below and a second
    // of that size only overwrites it here.
    if (image.width == width_ && image.height == height_) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
        return;
    }
    width_ = image.width;
    height_ = image.height;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
}

// The handle carries the texture's number, not an address; it is widened to pointer size first.
ImTextureID Texture::id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_)); }

}  // namespace quorvel::app
