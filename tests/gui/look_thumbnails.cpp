// Look thumbnails in the running application: the seven textures are made
// from the engine's look frame on the window's thread, named after their
// looks, replaced in place when the frame changes, and read back from the
// GPU into one picture to be looked at.

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "fake_engine.hpp"
#include "onboarded_deps.hpp"
#include "panels/look_thumbnails.hpp"
#include "shell/application.hpp"
#include "shell/window.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

using testing::FakeEngine;

// A YUY2 frame from an RGB picture: hues across, light to dark downwards.
std::vector<std::uint8_t> colour_frame(std::size_t width, std::size_t height) {
    // Two bytes per pixel. The width must be even: the loop below writes a whole four-byte group
    // for every two pixels, so an odd width would spill into the next row, and past the buffer on
    // the last one.
    std::vector<std::uint8_t> out(width * height * 2);
    const auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; x += 2) {
            // Hue runs from 0 up to 6 across the width, and light falls from 1.0 in the top row to
            // about 0.21 in the last of 90 rows.
            const double hue = 6.0 * x / width, light = 1.0 - 0.8 * y / height;
            const auto channel = [&](double offset) {
                // Each channel is the same trapezoid wave, shifted by its offset. At hue 0, red
                // has d = 0 and gives 1, while green (d = 4) and blue (d = 2) give 0, so the left
                // edge is pure red.
                const double d = std::fmod(hue + offset, 6.0);
                return light * std::clamp(std::abs(d - 3.0) - 1.0, 0.0, 1.0);
            };
            const double r = channel(0), g = channel(4), b = channel(2);
            // BT.601 limited-range conversion. Pure red at full light gives luma 81, U 90 and V
            // 240.
            const double luma = 16 + 65.481 * r + 128.553 * g + 24.966 * b;
            std::uint8_t* group = &out[(y * width + x) * 2];
            // Byte order is Y0 U Y1 V. Both pixels of a pair get the same luma, as the colour is
            // worked out once per pair.
            group[0] = group[2] = clamp(luma);
            group[1] = clamp(128 - 37.797 * r - 74.203 * g + 112.0 * b);
            group[3] = clamp(128 + 112.0 * r - 93.786 * g - 18.214 * b);
        }
    return out;
}

// Needs the window's GL context current, so it is called from the frame hook. It leaves no texture
// bound.
RgbaImage read_texture(const Texture& texture) {
    RgbaImage image{texture.width(), texture.height(), {}};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture.id())));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return image;
}

TEST(LookThumbnailTextures, SevenNamedTexturesMadeOnceThenUpdatedInPlace) {
    auto engine = std::make_shared<FakeEngine>();
    const std::size_t width = 160, height = 90;
    engine->preview()->set_look_preview(width, height, colour_frame(width, height));
    AppDeps deps = testing::onboarded_deps(engine, true);

    // Filled in by the maker's callback below; the hook captures it by reference and so sees the
    // later value.
    ReceiverApp* app = nullptr;
    std::vector<std::string> names;
    std::vector<const Texture*> first, later;
    std::vector<RgbaImage> pictures;
    WindowOptions options;
    options.title = "Quorvel";
    options.app_id = "app.quorvel.Receiver.test";
    LoopHooks hooks;
    hooks.after_frame = [&](std::uint64_t frame) {
        const LookThumbnails& thumbnails = app->look_thumbnails();
        if (frame == 2) {
            for (Look look : thumbnail_looks) {
                first.push_back(thumbnails.texture(look));
                if (const Texture* t = thumbnails.texture(look)) {
                    names.push_back(t->name());
                    pictures.push_back(read_texture(*t));
                }
            }
            // A new frame and a brighter picture: the same textures, new images.
            engine->preview()->set_look_preview(width, height, colour_frame(width, height));
            // The frame set above has the same bytes as the first one, so brightness is what
            // alters the pictures.
            auto snap = engine->snapshot();
            snap.settings.effects.brightness = 0.3f;
            engine->set_snapshot(snap);
        }
        if (frame == 4) {
            for (Look look : thumbnail_looks) later.push_back(thumbnails.texture(look));
            return false;
        }
        return true;
    };
    auto ran = run_window(options, testing::app_maker(std::move(deps), [&](ReceiverApp& made) { app = &made; }), hooks);
    ASSERT_TRUE(ran) << ran.error().full();

    EXPECT_EQ(names, (std::vector<std::string>{"look-none", "look-warm", "look-cool", "look-bw", "look-vivid",
                                               "look-studio", "look-fade"}));
    // The seven names above show that no pointer in `first` is null. The addresses are only
    // compared here, not followed.
    EXPECT_EQ(first, later) << "updated in place, never made again";
    ASSERT_EQ(pictures.size(), 7u);
    // The uploaded "none" picture is the frame's plain conversion.
    media::LookPreview frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = colour_frame(width, height);
    // Default effects match because the pictures were read at frame 2, before the brightness was
    // raised.
    EXPECT_EQ(pictures[0].pixels, render_look_thumbnails(frame, Effects{})[0].pixels);

    // All seven side by side, to be looked at.
    RgbaImage strip{static_cast<int>(7 * (width + 4)), static_cast<int>(height), {}};
    // Zeroed pixels leave a transparent gap of four columns after each picture; picture i starts
    // at column i * 164. The copy relies on every picture being 160 by 90.
    strip.pixels.assign(static_cast<std::size_t>(strip.width) * strip.height * 4, 0);
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t y = 0; y < height; ++y)
            std::copy_n(&pictures[i].pixels[y * width * 4], width * 4,
                        &strip.pixels[(y * strip.width + i * (width + 4)) * 4]);
    EXPECT_TRUE(write_png(testing::screenshot_dir() / "look-thumbnails.png", strip));
}

}  // namespace
}  // namespace quorvel::app
