#pragma once
// The one dark palette of the windowed program. Every panel and widget takes
// its colours from these names; nothing else spells out a colour.
//
// Colours are premultiplied RGBA bytes. Dimming a colour to an opacity
// multiplies all four channels and rounds halves up, so a dimmed colour is
// the same premultiplied value wherever it is made. ImGui blends straight
// alpha: to_imgui converts at the last moment.

#include <cstdint>

#include <imgui.h>

namespace quorvel::app {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// Each channel times `opacity` (clamped to [0, 1]), halves rounded up.
Rgba dim(Rgba colour, float opacity);

// Straight-alpha ImGui colour of a premultiplied one.
ImU32 to_imgui(Rgba colour);
ImVec4 to_imgui_vec(Rgba colour);
// The colour to paint with: faded by the current style alpha, so a disabled
// area (ImGui::BeginDisabled) dims everything painted in it alike. Every
// palette colour put on a draw list goes through this.
ImU32 themed(Rgba colour);

// The tint of a texture drawn as it is (logos, pictures, thumbnails).
inline constexpr Rgba untinted = rgb(255, 255, 255);

namespace palette {
inline constexpr Rgba text = rgb(245, 245, 247);
inline constexpr Rgba text_weak = rgb(161, 161, 168);
inline constexpr Rgba text_faint = rgb(138, 138, 144);
inline constexpr Rgba text_soft = rgb(211, 211, 215);
inline constexpr Rgba accent = rgb(255, 200, 0);
inline constexpr Rgba on_accent = rgb(20, 17, 0);
inline constexpr Rgba panel_fill = rgb(14, 14, 16);
inline constexpr Rgba button_fill = rgb(18, 18, 20);
inline constexpr Rgba window_fill = rgb(20, 20, 22);
inline constexpr Rgba raised_fill = rgb(24, 24, 26);
inline constexpr Rgba widget_fill = rgb(28, 27, 32);
inline constexpr Rgba hover_fill = rgb(38, 37, 43);
inline constexpr Rgba neutral_fill = rgb(27, 27, 27);
inline constexpr Rgba track_fill = rgb(59, 59, 59);
inline constexpr Rgba line = rgb(35, 35, 39);
inline constexpr Rgba outline = rgb(44, 44, 48);
inline constexpr Rgba toggle_on_fill = rgb(43, 38, 19);
inline constexpr Rgba good = rgb(34, 197, 94);
inline constexpr Rgba caution = rgb(245, 158, 11);
inline constexpr Rgba bad = rgb(239, 68, 68);
inline constexpr Rgba warn_text = rgb(255, 143, 0);
inline constexpr Rgba error_text = rgb(255, 0, 0);
inline constexpr Rgba code_fill = rgb(64, 64, 64);
inline constexpr Rgba cursor = rgb(192, 222, 255);
inline constexpr Rgba badge_fill = {0, 0, 0, 153};
// A pill over the video while the pointer is on it.
inline constexpr Rgba badge_hover_fill = {0, 0, 0, 200};
}  // namespace palette

}  // namespace quorvel::app
