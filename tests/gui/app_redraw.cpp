// Drawing only the region where a changed picture shows, or where a shape
// changed colour, gives exactly the pixels of drawing the whole frame again:
// a preview-like frame (a rounded panel, the picture with rounded corners, a
// badge and an outline over it, a fading dot beside it) is drawn in full,
// its picture replaced or its dot faded and only the region drawn, and the
// result compared pixel for pixel with the same frame drawn in full.

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shell/repaint.hpp"
#include "shell/screenshot.hpp"
#include "shell/texture.hpp"
#include "shell/window.hpp"
#include "theme/image.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

// One size serves the window, the draw plan and the framebuffer reads, so the pixel loops below
// run over these constants.
constexpr int width = 320, height = 200;

// Builds an opaque 64 x 36 gradient that depends on `shade` in red and blue only; green follows
// the row alone.
RgbaImage picture(std::uint8_t shade) {
    RgbaImage image;
    image.width = 64;
    image.height = 36;
    image.pixels.resize(64 * 36 * 4);
    for (std::size_t i = 0; i < 64 * 36; ++i) {
        // The cast wraps past 255: with shade 200, column 18 gives 254 and column 19 gives 1. Two
        // shades still differ in every column, since both wrap modulo 256.
        image.pixels[i * 4] = static_cast<std::uint8_t>(shade + i % 64 * 3);
        image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(i / 64 * 7);
        image.pixels[i * 4 + 2] = shade;
        image.pixels[i * 4 + 3] = 255;
    }
    return image;
}

// Holds a GL window and one gate across several frame() calls, because a region only makes sense
// against the frame drawn before it. Each test sets `texture_` before its first frame(), which
// dereferences it.
class RedrawWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(glfwInit(), GLFW_TRUE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window_ = glfwCreateWindow(width, height, "redraw", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        glfwMakeContextCurrent(window_);
        ImGui::CreateContext();
        // No settings file is read or written, so runs cannot affect each other through one.
        ImGui::GetIO().IniFilename = nullptr;
        // `false` installs no input callbacks.
        ImGui_ImplGlfw_InitForOpenGL(window_, false);
        ImGui_ImplOpenGL3_Init("#version 330 core");
    }
    void TearDown() override {
        // The texture goes first, while the GL context it was made in still exists; the backends
        // then shut down before the ImGui context they are attached to.
        texture_.reset();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        if (window_) glfwDestroyWindow(window_);
        glfwTerminate();
    }

    // Lays out the preview-like frame and draws it as the gate says.
    DrawPlan frame(int dot_alpha = 230) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImDrawList& list = *ImGui::GetForegroundDrawList();
        // Opaque and as large as the window, so the translucent clear colour does not show in a
        // fully drawn frame.
        list.AddRectFilled(ImVec2(0, 0), ImVec2(width, height), IM_COL32(14, 14, 16, 255));
        // Fractional edges fall inside pixels, so the region has to be rounded outwards to cover
        // the blended rim.
        const ImVec2 min(40.5f, 30.25f), max(260.5f, 154.0f);
        list.AddRectFilled(min, max, IM_COL32(0, 0, 0, 255), 14);
        list.AddImageRounded(texture_->id(), min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 14);
        // The badge is translucent and lies over the picture: a region redraw that blended it onto
        // its own old pixels would darken it twice.
        list.AddRectFilled(ImVec2(52, 40), ImVec2(120, 62), IM_COL32(0, 0, 0, 153), 255);
        list.AddText(ImVec2(60, 44), IM_COL32(245, 245, 247, 255), "LIVE 00:05");
        list.AddRect(ImVec2(min.x + 0.5f, min.y + 0.5f), ImVec2(max.x - 0.5f, max.y - 0.5f),
                     IM_COL32(35, 35, 39, 255), 14);
        const float a = static_cast<float>(dot_alpha) / 255;
        // Colour is scaled along with alpha, so a fade changes both: at 60 the green part is 200 *
        // 60 / 255, about 47. The dot lies outside the picture, so either can change alone.
        list.AddCircleFilled(ImVec2(290, 180), 4, IM_COL32(255 * a, 200 * a, 0, dot_alpha));
        ImGui::Render();
        const ImVec4 clear(8 / 255.0f, 8 / 255.0f, 8 / 255.0f, 180 / 255.0f);
        DrawPlan plan = gate_.plan(*ImGui::GetDrawData(), clear, width, height, take_changed_textures());
        // On Skip the framebuffer is left as the previous frame drew it.
        if (plan.kind != DrawPlan::Kind::Skip) draw_frame(*ImGui::GetDrawData(), clear, width, height, plan);
        glFinish();
        return plan;
    }

    GLFWwindow* window_ = nullptr;
    std::unique_ptr<Texture> texture_;
    RedrawGate gate_;
};

TEST_F(RedrawWindow, ARegionDrawnAloneHasThePixelsOfTheWholeFrameDrawnAgain) {
    texture_ = std::make_unique<Texture>("video", picture(40));
    ASSERT_EQ(frame().kind, DrawPlan::Kind::Full);
    const RgbaImage before = read_framebuffer(width, height);
    EXPECT_EQ(frame().kind, DrawPlan::Kind::Skip) << "nothing changed";

    texture_->update(picture(200));
    const DrawPlan region = frame();
    ASSERT_EQ(region.kind, DrawPlan::Kind::Region);
    // The picture's rectangle with its anti-aliased rim, in whole pixels.
    EXPECT_TRUE(region.x0 >= 38 && region.x0 <= 40 && region.y0 >= 28 && region.y0 <= 30) << region.x0 << "," << region.y0;
    // The far edges are exclusive: 260.5 needs at least 261, while 154.0 is already whole and may
    // stay.
    EXPECT_TRUE(region.x1 >= 261 && region.x1 <= 263 && region.y1 >= 154 && region.y1 <= 156) << region.x1 << "," << region.y1;
    const RgbaImage partly = read_framebuffer(width, height);

    // Without this the unchanged frame would be skipped, and the comparison would read the partly
    // drawn pixels again.
    gate_.invalidate();
    ASSERT_EQ(frame().kind, DrawPlan::Kind::Full);
    const RgbaImage whole = read_framebuffer(width, height);

    ASSERT_EQ(partly.pixels.size(), whole.pixels.size());
    int differences = 0, changed = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto a = testing::pixel(partly, x, y), b = testing::pixel(whole, x, y);
            if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) ++differences;
            const auto c = testing::pixel(before, x, y);
            // Green is left out because both pictures share it.
            if (c.r != b.r || c.b != b.b) ++changed;
        }
    EXPECT_EQ(differences, 0) << "pixels where the region drawn alone differs from the whole frame";
    // The picture covers about 220 x 124 pixels, some 27000, so the bound leaves room for rounded
    // corners.
    EXPECT_GT(changed, 20000) << "the new picture shows";
    EXPECT_TRUE(testing::near(testing::pixel(partly, 10, 10), testing::pixel(before, 10, 10), 0))
        << "the panel outside the region is kept";
}

// The frame's pixels, and how many of them differ from `other`'s.
int differing(const RgbaImage& a, const RgbaImage& b) {
    // Both images must be `width` x `height`; a difference in alpha alone counts too.
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto p = testing::pixel(a, x, y), q = testing::pixel(b, x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a) ++count;
        }
    return count;
}

TEST_F(RedrawWindow, AFadedDotDrawnAloneHasThePixelsOfTheWholeFrameDrawnAgain) {
    texture_ = std::make_unique<Texture>("video", picture(40));
    ASSERT_EQ(frame(230).kind, DrawPlan::Kind::Full);
    const RgbaImage before = read_framebuffer(width, height);

    const DrawPlan region = frame(60);
    ASSERT_EQ(region.kind, DrawPlan::Kind::Region);
    // The circle of radius 4 spans 8 pixels, about 10 with its rim; 144 allows a box of 12 x 12.
    EXPECT_LE((region.x1 - region.x0) * (region.y1 - region.y0), 144) << "the dot's box alone";
    const RgbaImage partly = read_framebuffer(width, height);

    gate_.invalidate();
    ASSERT_EQ(frame(60).kind, DrawPlan::Kind::Full);
    const RgbaImage whole = read_framebuffer(width, height);

    EXPECT_EQ(differing(partly, whole), 0) << "pixels where the region drawn alone differs from the whole frame";
    // A disc of radius 4 covers about 50 pixels, so 30 is passed even if faint rim pixels do not
    // change.
    EXPECT_GE(differing(before, whole), 30) << "the dot faded";
}

}  // namespace
}  // namespace quorvel::app
