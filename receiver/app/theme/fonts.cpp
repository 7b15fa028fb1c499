#include "theme/fonts.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <future>

#include <imgui_freetype.h>

#include "theme/embedded.hpp"

namespace quorvel::app {
namespace {

constexpr std::array<float, 7> proportional_sizes = {10, 12, 13, 14, 16, 20, 24};
constexpr std::array<float, 7> semibold_sizes = {11.5f, 12, 13, 14, 15, 16, 18};
// 11.5 for the licence notices, 13 for addresses; 44 for the pairing code.
// Each is baked at its own size: a face scaled up looks blocky, and scaled
// down its thin strokes (the underscore's one row) can fall between pixels.
constexpr std::array<float, 3> monospace_sizes = {11.5f, 13, 44};
// The pairing code is digits and spaces: the large face needs no more.
constexpr ImWchar code_ranges[] = {0x0020, 0x007E, 0};

// Only what the texts and phone names need: every extra glyph is baked at
// every size, and baking is most of the window's start-up time.
constexpr ImWchar ranges[] = {
    0x0020, 0x017F,  // Basic Latin, Latin-1, Latin Extended-A
    0x0218, 0x021B,  // the comma-below letters of Latin Extended-B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x045F,  // Cyrillic
    0x2000, 0x206F,  // General Punctuation: – — ‘ ’ “ ” • … › ‹
    0x20AC, 0x20AC,  // euro sign
    0x2122, 0x2122,  // trade mark sign
    0x2190, 0x2199,  // arrows
    0x2212, 0x2212,  // minus sign
    0x2264, 0x2265,  // less-than or equal, greater-than or equal
    0x25A0, 0x25A1,  // squares
    0x25B2, 0x25B2,  // triangles
    0x25B6, 0x25B6,
    0x25BC, 0x25BC,
    0x25C0, 0x25C0,
    0x25CB, 0x25CB,  // circles
    0x25CF, 0x25CF,
    0xFFFD, 0xFFFD,  // replacement character
    0,
};

FontSet* current = nullptr;

ImFont* add_face(ImFontAtlas& atlas, std::span<const unsigned char> face, float pixels, bool merge,
                 const ImWchar* glyphs = ranges) {
    ImFontConfig config;
    // The atlas must not free bytes that live in the program image.
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    std::snprintf(config.Name, sizeof config.Name, "%.0f px", pixels);
    auto* bytes = const_cast<unsigned char*>(face.data());
    ImFont* font = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(face.size()), pixels, &config, glyphs);
    // ImGui makes a face it is not to free into a copy of its own, one for
    // every font added: 16 MB for the 29 fonts made of four faces. The bake
    // only reads the face, so it reads the program image's bytes instead.
    ImFontConfig& added = atlas.ConfigData.back();
    if (added.FontData != bytes && added.FontDataOwnedByAtlas) {
        IM_FREE(added.FontData);
        added.FontData = bytes;
        added.FontDataOwnedByAtlas = false;
    }
    return font;
}

// A font's glyph tables are indexed by code point up to its highest glyph,
// the replacement character U+FFFD: 64 K entries (384 KB) a font, of which
// all past the last other glyph lead to the fallback glyph, U+FFFD itself,
// which ImGui also draws (at its advance) for any code point past a table's
// end. Cut there, the tables draw and measure every text the same.
void trim_glyph_tables(ImFont& font) {
    int size = font.IndexLookup.Size;
    const auto to_fallback = [&](int c) {
        const ImWchar index = font.IndexLookup[c];
        return index == static_cast<ImWchar>(-1) || &font.Glyphs[index] == font.FallbackGlyph;
    };
    while (size > 0 && to_fallback(size - 1)) --size;
    if (size == font.IndexLookup.Size || size > font.IndexAdvanceX.Size) return;
    // ImVector keeps its capacity when it shrinks: the tables are made anew.
    ImVector<ImWchar> lookup;
    lookup.resize(size);
    std::copy_n(font.IndexLookup.Data, size, lookup.Data);
    ImVector<float> advances;
    advances.resize(size);
    std::copy_n(font.IndexAdvanceX.Data, size, advances.Data);
    font.IndexLookup.swap(lookup);
    font.IndexAdvanceX.swap(advances);
}

}  // namespace

TextStyleSpec text_style(TextStyle style) {
    switch (style) {
    case TextStyle::Small: return {12, Family::Proportional};
    case TextStyle::Body: return {14, Family::Proportional};
    case TextStyle::Button: return {14, Family::Proportional};
    case TextStyle::Heading: return {18, Family::Semibold};
    case TextStyle::Monospace: return {13, Family::Monospace};
    }
    return {14, Family::Proportional};
}

std::span<const float> baked_sizes(Family family) {
    switch (family) {
    case Family::Proportional: return proportional_sizes;
    case Family::Semibold: return semibold_sizes;
    case Family::Monospace: return monospace_sizes;
    }
    return proportional_sizes;
}

const ImWchar* glyph_ranges() { return ranges; }

void FontSet::build(ImFontAtlas& atlas, float pixel_scale) {
    pixel_scale_ = pixel_scale > 0 ? pixel_scale : 1.0f;
    atlas.Clear();
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    baked_.clear();
    const auto bake_family = [&](Family family, std::span<const unsigned char> face) {
        for (float size : baked_sizes(family)) {
            ImFont* font = add_face(atlas, face, size * pixel_scale_, false);
            add_face(atlas, fallback_font(), size * pixel_scale_, true);
            baked_.push_back({family, size, font});
        }
    };
    // Body 14 first: ImGui's default font is the atlas's first.
    const auto body = text_style(TextStyle::Body);
    ImFont* body_font = add_face(atlas, inter_regular_font(), body.size * pixel_scale_, false);
    add_face(atlas, fallback_font(), body.size * pixel_scale_, true);
    baked_.push_back({Family::Proportional, body.size, body_font});
    for (float size : baked_sizes(Family::Proportional)) {
        if (size == body.size) continue;
        ImFont* font = add_face(atlas, inter_regular_font(), size * pixel_scale_, false);
        add_face(atlas, fallback_font(), size * pixel_scale_, true);
        baked_.push_back({Family::Proportional, size, font});
    }
    bake_family(Family::Semibold, inter_semibold_font());
    for (float size : baked_sizes(Family::Monospace)) {
        if (size > 20) {
            baked_.push_back({Family::Monospace, size, add_face(atlas, monospace_font(), size * pixel_scale_, false,
                                                                 code_ranges)});
            continue;
        }
        ImFont* font = add_face(atlas, monospace_font(), size * pixel_scale_, false);
        add_face(atlas, fallback_font(), size * pixel_scale_, true);
        baked_.push_back({Family::Monospace, size, font});
    }
    atlas.Build();
    for (ImFont* font : atlas.Fonts) trim_glyph_tables(*font);
    std::stable_sort(baked_.begin(), baked_.end(), [](const Baked& a, const Baked& b) { return a.size < b.size; });
}

ImFont* FontSet::get(Family family, float size) const {
    ImFont* largest = nullptr;
    for (const Baked& b : baked_) {
        if (b.family != family) continue;
        if (b.size >= size) return b.font;
        largest = b.font;
    }
    return largest != nullptr ? largest : ImGui::GetIO().Fonts->Fonts[0];
}

ImFont* FontSet::get(TextStyle style) const {
    const auto entry = text_style(style);
    return get(entry.family, entry.size);
}

const FontSet& fonts() {
    static FontSet empty;
    return current != nullptr ? *current : empty;
}

namespace {
struct EarlyBake {
    ImFontAtlas atlas;
    FontSet set;
    std::future<void> done;
    bool used = false;
};

EarlyBake*& early_bake() {
    static EarlyBake* bake = nullptr;
    return bake;
}
}  // namespace

ImFontAtlas* start_font_bake(float pixel_scale) {
    auto* bake = new EarlyBake();  // lives for the process, as the window's atlas
    bake->done = std::async(std::launch::async, [bake, pixel_scale] {
        bake->set.build(bake->atlas, pixel_scale);
        // The renderer uploads the atlas as RGBA: converted here, the window's
        // thread is spared the conversion and its fresh memory.
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        bake->atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    });
    early_bake() = bake;
    return &bake->atlas;
}

void install_fonts(float pixel_scale) {
    static FontSet set;
    ImGuiIO& io = ImGui::GetIO();
    FontSet* installed = &set;
    EarlyBake* bake = early_bake();
    if (bake != nullptr && io.Fonts == &bake->atlas) {
        bake->done.wait();
        // A later call means another density: bake again in place.
        if (bake->used || bake->set.pixel_scale() != pixel_scale) bake->set.build(bake->atlas, pixel_scale);
        bake->used = true;
        installed = &bake->set;
    } else {
        set.build(*io.Fonts, pixel_scale);
    }
    io.FontDefault = installed->get(TextStyle::Body);
    io.FontGlobalScale = 1.0f / installed->pixel_scale();
    current = installed;
}

ImVec2 FontMeasurer::measure(Family family, float size, std::string_view text) const {
    ImFont* font = fonts().get(family, size);
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

}  // namespace quorvel::app
