#pragma once
// The program's faces, families and text styles, baked into ImGui's atlas.
//
// ImGui 1.86 has neither font families nor fallback chains: it bakes one
// bitmap font per face and size. So every size a screen draws is baked once
// per family, and the faces that stand behind Inter in a family are merged
// into each baked font (their glyphs fill only what Inter lacks):
//   proportional  = Inter Regular, then DejaVu Sans
//   "semibold"    = Inter SemiBold, then DejaVu Sans (Inter Regular, the next
//                   in line, has no glyph SemiBold lacks)
//   monospace     = DejaVu Sans Mono, then DejaVu Sans
// A size that was not baked is drawn from the nearest larger bake, scaled.

#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace quorvel::app {

enum class Family { Proportional, Semibold, Monospace };

enum class TextStyle { Small, Body, Button, Heading, Monospace };

struct TextStyleSpec {
    float size;
    Family family;
};

// Small 12, Body 14, Button 14 (proportional); Heading 18 ("semibold");
// Monospace 13.
TextStyleSpec text_style(TextStyle style);

// The sizes baked for a family, ascending, in points.
std::span<const float> baked_sizes(Family family);

// Code point ranges baked from every face (zero-terminated pairs, as ImGui
// wants them): Latin, General Punctuation, the few arrows and symbols the
// texts use, Greek and Cyrillic for names from phones, and the replacement
// character, which other scripts in a phone's name show as.
const ImWchar* glyph_ranges();

class FontSet {
public:
    // Clears `atlas` and bakes every family at every size. `pixel_scale` is
    // the framebuffer's pixels per point: glyphs are rasterised at that
    // density and drawn at their size in points.
    void build(ImFontAtlas& atlas, float pixel_scale);

    // The bake for a family and size: the exact size when baked, else the
    // nearest larger one, else the largest.
    ImFont* get(Family family, float size) const;
    ImFont* get(TextStyle style) const;

    float pixel_scale() const { return pixel_scale_; }

private:
    struct Baked {
        Family family;
        float size;
        ImFont* font;
    };
    std::vector<Baked> baked_;
    float pixel_scale_ = 1.0f;
};

// The font set of the running program (set by install_fonts); tests that
// build their own ImGui context install one too.
const FontSet& fonts();
// Bakes the fonts into the current context's atlas and makes Body the
// default font; io.FontGlobalScale undoes the pixel scale. When the context
// was made with the atlas of start_font_bake and the density matches, that
// bake is waited for and used instead.
void install_fonts(float pixel_scale);

// Baking takes a good part of the start: the program starts it on a thread
// of its own before the window exists and hands the atlas to the window's
// ImGui context, so that it runs while the window and its renderer are made.
// Returns the atlas being baked; it lives for the process.
ImFontAtlas* start_font_bake(float pixel_scale);

// Measures text in a family and size. Layout code takes it as a parameter so
// that tests can put a fixed-advance measurer in its place.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual ImVec2 measure(Family family, float size, std::string_view text) const = 0;
};

// The real measurer: the baked fonts of fonts().
class FontMeasurer final : public TextMeasurer {
public:
    ImVec2 measure(Family family, float size, std::string_view text) const override;
};

}  // namespace quorvel::app
