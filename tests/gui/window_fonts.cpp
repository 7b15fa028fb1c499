// The window's fonts once the renderer holds them: the atlas keeps its
// glyphs but lets its own copies of the pixels go.

#include <gtest/gtest.h>

#include <imgui.h>

#include "fake_engine.hpp"
#include "onboarded_deps.hpp"
#include "window_fixture.hpp"

namespace quorvel::app {
namespace {

// Runs the app for a few frames and looks at ImGui's font atlas from a callback between them,
// collecting what it sees in locals that are checked after the run. The pixel copies must already
// be gone at the first look, while the texture id and the glyph tables, which text layout still
// needs, must stay.
TEST(WindowFonts, TheAtlasPixelsGoOnceTheTextureHoldsThem) {
    auto engine = std::make_shared<testing::FakeEngine>();
    std::vector<bool> pixels_kept;
    ImTextureID texture = nullptr;
    int glyphs = 0;
    auto shot = testing::screenshot_app(testing::onboarded_deps(engine, true), 3, testing::screenshot_dir() / "window-fonts.png",
                                        {}, [&](std::uint64_t) {
                                            const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
                                            // ImGui can hold the pixels in two formats, so either
                                            // pointer being set counts as a copy kept.
                                            pixels_kept.push_back(atlas.TexPixelsAlpha8 != nullptr ||
                                                                  atlas.TexPixelsRGBA32 != nullptr);
                                            // The first call records the id, and later calls are
                                            // compared with it.
                                            if (texture == nullptr) texture = atlas.TexID;
                                            EXPECT_EQ(atlas.TexID, texture) << "the same texture throughout";
                                            glyphs = atlas.Fonts.empty() ? 0 : atlas.Fonts[0]->Glyphs.Size;
                                        });
    ASSERT_TRUE(shot) << shot.error().full();
    // Comparing whole vectors also fixes the number of callback calls at two.
    EXPECT_EQ(pixels_kept, (std::vector<bool>{false, false})) << "after the first frame and the second";
    EXPECT_NE(texture, nullptr);
    EXPECT_GT(glyphs, 100) << "the glyphs stay";
}

}  // namespace
}  // namespace quorvel::app
