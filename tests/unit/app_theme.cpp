// The palette, the baked fonts and the icon picture of the windowed program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <utility>

#include "core/files.hpp"
#include "temp_dir.hpp"
#include "theme/embedded.hpp"
#include "theme/fonts.hpp"
#include "theme/image.hpp"
#include "theme/palette.hpp"
#include "theme/theme.hpp"

namespace quorvel::app {
namespace {

// Colours are premultiplied, so fading one scales red, green and blue along with alpha. Each
// channel is rounded on its own: a quarter of the text colour turns 61.75 into 62 but 61.25 into
// 61.
TEST(Palette, DimMultipliesAllFourChannelsAndRoundsHalvesUp) {
    struct Case {
        Rgba colour;
        float opacity;
        Rgba expected;
    };
    const std::vector<Case> cases = {
        {palette::accent, 0.5f, {128, 100, 0, 128}},   // 127.5 rounds up
        {palette::accent, 0.4f, {102, 80, 0, 102}},
        {palette::text, 0.25f, {61, 61, 62, 64}},       // 61.25, 61.25, 61.75, 63.75
        {palette::badge_fill, 0.5f, {0, 0, 0, 77}},     // 76.5 rounds up
        {palette::bad, 1.0f, palette::bad},
        {palette::good, 0.0f, {0, 0, 0, 0}},
        {palette::good, 1.5f, palette::good},           // opacity is clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opacity);
        EXPECT_EQ(dim(c.colour, c.opacity), c.expected);
    }
}

// ImGui blends with straight alpha, so the conversion divides the colour channels by alpha again.
// The dimmed accent is {128, 100, 0, 128}; its green becomes 100 * 255 / 128 = 199.2, so 199
// instead of the original 200. That one step is lost to the 8-bit rounding in dim.
TEST(Palette, ImGuiGetsStraightAlpha) {
    EXPECT_EQ(to_imgui(palette::accent), IM_COL32(255, 200, 0, 255));
    EXPECT_EQ(to_imgui(dim(palette::accent, 0.5f)), IM_COL32(255, 199, 0, 128));
    EXPECT_EQ(to_imgui(palette::badge_fill), IM_COL32(0, 0, 0, 153));
}

// Gives each test its own ImGui context with the program's fonts installed at scale 1. ImGui works
// through one global current context, so a test has to leave none behind for the next.
class BakedFonts : public ::testing::Test {
protected:
    void SetUp() override {
        // With no other context alive, the new one becomes current, which the GetIO and
        // install_fonts calls below rely on.
        context_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // no file outside the test's own folder
        install_fonts(1.0f);
    }
    void TearDown() override {
        // A test may have ended the context itself and set the member to null. ImGui takes a null
        // argument to mean the current context, so it must not be passed on.
        if (context_) ImGui::DestroyContext(context_);
    }
    ImGuiContext* context_ = nullptr;
};

// A frame laid out with the fixture's context writes nothing, not even when
// the context ends.
TEST_F(BakedFonts, TheContextLeavesNoFileInTheWorkingFolder) {
    testing::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder belongs to the whole process. It changes before the frame so that a
    // settings file with a relative name would land in the empty folder.
    std::filesystem::current_path(dir.path());
    // ImGui asserts on a negative display size, which is its default, so NewFrame needs a real
    // one.
    ImGui::GetIO().DisplaySize = ImVec2(200, 100);
    ImGui::NewFrame();
    ImGui::EndFrame();
    // ImGui saves its settings when a context ends, so this has to happen while the temporary
    // folder is still the working folder. The exchange leaves null behind and keeps TearDown from
    // destroying the context twice.
    ImGui::DestroyContext(std::exchange(context_, nullptr));
    // Restored before the TempDir goes out of scope, so that the process is not left in a removed
    // folder.
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(BakedFonts, EverySizeHoldsThePunctuationTheTextsUse) {
    // · × — … › and the fallback's glyphs that Inter lacks (Cyrillic, an arrow, a shape).
    const std::vector<ImWchar> needed = {0x00B7, 0x00D7, 0x2014, 0x2026, 0x203A, 0x0416, 0x2192, 0x25CF};
    for (Family family : {Family::Proportional, Family::Semibold}) {
        for (float size : baked_sizes(family)) {
            ImFont* font = fonts().get(family, size);
            ASSERT_NE(font, nullptr);
            EXPECT_FLOAT_EQ(font->FontSize, size);
            // FindGlyph would hide a gap by returning the fallback glyph; the NoFallback lookup
            // returns null for it.
            for (ImWchar c : needed)
                EXPECT_NE(font->FindGlyphNoFallback(c), nullptr)
                    << "U+" << std::hex << c << " missing at " << std::dec << size;
        }
    }
}

// A size that was not baked gets the next larger one, which is drawn scaled down: 11 finds 12.
// Past the largest bake there is nothing to shrink, so 40 finds 18. Comparing pointers shows that
// a style and its family and size share one font.
TEST_F(BakedFonts, StylesAndUnbakedSizesFindTheirFont) {
    EXPECT_EQ(fonts().get(TextStyle::Heading), fonts().get(Family::Semibold, 18));
    EXPECT_EQ(fonts().get(TextStyle::Monospace)->FontSize, 13);
    EXPECT_EQ(fonts().get(Family::Proportional, 11)->FontSize, 12) << "the nearest larger bake";
    EXPECT_EQ(fonts().get(Family::Semibold, 40)->FontSize, 18) << "the largest when none is larger";
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts().get(TextStyle::Body));
    // Semibold really is another face: the same text is wider.
    const ImVec2 regular = FontMeasurer().measure(Family::Proportional, 14, "Quorvel");
    const ImVec2 semibold = FontMeasurer().measure(Family::Semibold, 14, "Quorvel");
    EXPECT_GT(semibold.x, regular.x);
}

// Every font reads its face from the program image: none holds a copy.
TEST_F(BakedFonts, FontsReadTheirFacesWhereTheProgramKeepsThem) {
    const std::vector<const unsigned char*> faces = {inter_regular_font().data(), inter_semibold_font().data(),
                                                     fallback_font().data(), monospace_font().data()};
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // An empty list would let the loop below pass without checking a single font.
    ASSERT_GT(atlas.ConfigData.Size, 0);
    // The atlas keeps one config per source face, so faces merged into another font are checked
    // too.
    for (const ImFontConfig& config : atlas.ConfigData) {
        SCOPED_TRACE(config.Name);
        EXPECT_NE(std::find(faces.begin(), faces.end(), config.FontData), faces.end());
        // If the atlas owned the data, it would free a pointer into the program image when it is
        // cleared.
        EXPECT_FALSE(config.FontDataOwnedByAtlas);
    }
}

// The glyph tables end at the last glyph before the replacement character,
// which still stands for it and for every code point no face has.
TEST_F(BakedFonts, GlyphTablesEndAtTheLastGlyphAndTheFallbackStandsPastThem) {
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        SCOPED_TRACE(font->FontSize);
        ASSERT_NE(font->FallbackGlyph, nullptr);
        // Both tables are indexed by code point and have to cover the same range.
        EXPECT_EQ(font->IndexLookup.Size, font->IndexAdvanceX.Size);
        if (font->FallbackGlyph->Codepoint != 0xFFFD) continue;  // the pairing code's digits
        // The tables are indexed from zero, so a last glyph at 0x25CF needs 0x25CF + 1 entries.
        // Reaching the replacement character would take 0xFFFD + 1.
        EXPECT_EQ(font->IndexLookup.Size, 0x25CF + 1);
        EXPECT_NE(font->FindGlyph(0x25CF), font->FallbackGlyph);
        // The first code point past the end, one far past it, and the replacement character
        // itself, which is found through the fallback and not through the table.
        for (ImWchar c : {ImWchar{0x25D0}, ImWchar{0x3042}, ImWchar{0xFFFD}}) {
            EXPECT_EQ(font->FindGlyph(c), font->FallbackGlyph) << std::hex << c;
            EXPECT_EQ(font->GetCharAdvance(c), font->FallbackGlyph->AdvanceX) << std::hex << c;
        }
        const char* text = "a\xEF\xBF\xBD b\xE3\x81\x82";  // a U+FFFD b U+3042
        // At the font's own size the scale is 1, and FLT_MAX with a wrap width of 0 rules out line
        // breaks. The width is then the plain sum of five advances, two of them the fallback's.
        const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text);
        const float expected = font->GetCharAdvance('a') + font->GetCharAdvance(' ') + font->GetCharAdvance('b') +
                               2 * font->FallbackGlyph->AdvanceX;
        EXPECT_FLOAT_EQ(size.x, expected);
    }
}

TEST(Theme, SpacingGivesFortyPointWidgets) {
    ImGuiStyle style;
    install_theme(style);
    // ImGui makes a framed widget as high as its text plus the vertical padding above and below;
    // 14 is the text size here.
    EXPECT_FLOAT_EQ(14 + 2 * style.FramePadding.y, spacing::interact_size);
    EXPECT_FLOAT_EQ(style.FramePadding.x, 14);
    EXPECT_FLOAT_EQ(style.ItemSpacing.x, 8);
    EXPECT_FLOAT_EQ(style.WindowRounding, 14);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Button]), IM_COL32(28, 27, 32, 255));
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_ButtonHovered]), IM_COL32(38, 37, 43, 255));
}

TEST(Logo, DecodesAndShrinksToTheTrayIcon) {
    auto logo = decode_png_rgba(logo_png());
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width, 400);
    EXPECT_EQ(logo->height, 400);
    const RgbaImage icon = resize_lanczos3(*logo, 32, 32);
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.pixels.size(), 32u * 32 * 4);
    // Resizing to the same size must return the pixels byte for byte, with no filter blur.
    EXPECT_EQ(resize_lanczos3(icon, 32, 32), icon);
    // The first 100 bytes are only the start of the file, so decoding must fail instead of
    // returning a partial picture.
    EXPECT_FALSE(decode_png_rgba(std::span<const unsigned char>(logo_png().data(), 100)));
    // Pixel data that inflates past what its 100 x 100 pixels need.
    const std::string bomb = read_file(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "pictures" /
                                       "inflates-past-its-size.png").value();
    EXPECT_FALSE(decode_png_rgba(std::span(reinterpret_cast<const unsigned char*>(bomb.data()), bomb.size())));
}

TEST(Lanczos, KeepsFlatAreasAndBalancesAnEdge) {
    // Left half black, right half white: flat parts stay exact, the edge is symmetric.
    RgbaImage edge{64, 8, {}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c) edge.pixels.push_back(c == 3 ? 255 : (x < 32 ? 0 : 255));
    // Four source columns make one output column, so the edge at x = 32 falls exactly between
    // outputs 7 and 8.
    const RgbaImage small = resize_lanczos3(edge, 16, 2);
    // Reads the red channel of the first row.
    const auto at = [&](int x) { return small.pixels[static_cast<std::size_t>(x) * 4]; };
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(15), 255);
    // The Lanczos filter is symmetric, so mirrored columns get complementary values, as in at(7) +
    // at(8) = 255. Its negative lobes overshoot near the edge, and clamping to 0 and 255 keeps the
    // sum.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x) + at(15 - x), 255) << x;
    EXPECT_EQ(small.pixels[3], 255);
}

}  // namespace
}  // namespace quorvel::app
