/*
 * Holds RGBA pictures in OpenGL textures and records in one shared list which texture ids got new
 * pixels or were freed. The window loop empties that list with take_changed_textures and hands it
 * to the redraw comparison. An upload that skipped mark_changed could leave the old picture on the
 * screen, because the draw lists alone look the same.
 */
#include "shell/texture.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include <GL/gl.h>

namespace quorvel::app {
namespace {

// Textures live on the window's thread; the lock only keeps a stray use
// elsewhere defined.
std::mutex changed_mutex;
std::vector<ImTextureID> changed;

void mark_changed(ImTextureID id) {
    std::lock_guard lock(changed_mutex);
    if (std::find(changed.begin(), changed.end(), id) == changed.end()) changed.push_back(id);
}

}  // namespace

std::vector<ImTextureID> take_changed_textures() {
    std::lock_guard lock(changed_mutex);
    return std::exchange(changed, {});
}

Texture::Texture(std::string name, const RgbaImage& image) : name_(std::move(name)) {
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    update(image);
}

Texture::~Texture() {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    mark_changed(id());  // a later texture may get the same id
}

void Texture::update(const RgbaImage& image) { update(image.width, image.height, image.pixels.data()); }

void Texture::update(int width, int height, const std::uint8_t* rgba) {
    if (width <= 0 || height <= 0) return;  // nothing to hold yet
    mark_changed(id());
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An unchanged size overwrites the existing storage; another size, such as the first real one
    // after 0 x 0, goes on to a new allocation.
    if (width == width_ && height == height_) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return;
    }
    width_ = width;
    height_ = height;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

void upload_preview_frame(std::unique_ptr<Texture>& texture, const media::PreviewFrame& frame) {
    const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
    // A 640 x 480 frame needs 1,228,800 bytes. A shorter buffer leaves the previous picture in
    // place, or no texture if there was none.
    if (frame.pixels.size() < frame.width * frame.height * 4) return;  // never read past a short buffer
    // The empty image allocates no storage, so the update below makes the first upload at the
    // frame's size.
    if (!texture) texture = std::make_unique<Texture>("video", RgbaImage{});
    texture->update(width, height, frame.pixels.data());
}

ImTextureID Texture::id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_)); }

}  // namespace quorvel::app
