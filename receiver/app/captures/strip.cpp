/*
 * Draws the bottom strip each frame from an engine snapshot: show_strip asks strip_layout for the
 * widths and places the capture and scenes sections beside or below each other. The toolkit draws
 * everything anew each frame, so what must last, such as a click on "See all", goes into
 * StripState. poll_captures passes that state, with a context built for the one call, to
 * run_housekeeping.
 */
#include "captures/strip.hpp"

#include <imgui.h>

#include "captures/capture_section.hpp"
#include "captures/captures_housekeeping.hpp"
#include "captures/scenes_section.hpp"
#include "captures/strip_layout.hpp"
#include "panels/camera_controls.hpp"
#include "shell/application.hpp"
#include "shell/screens.hpp"

namespace quorvel::app {

namespace {

constexpr Rgba separator = rgb(35, 35, 39);

// The two halves and the 11-1-11 gap fit the strip with a point to spare: at 1000 points, 488 + 23
// + 488 = 999.
void strip_side_by_side(StripState& strip, std::optional<Effects>& pending_effects, engine::EngineApi& engine,
                        const engine::EngineSnapshot& snapshot, const StripLayout& layout) {
    const float height = ImGui::GetContentRegionAvail().y;
    ImGui::BeginChild("##capture-half", ImVec2(layout.capture_width, height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    capture_section_frame(strip, engine, snapshot, layout.capture_width);
    // EndChild is due whatever BeginChild returned, which is why that result is not looked at.
    ImGui::EndChild();
    ImGui::SameLine(0, 11);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 1, at.y + height), themed(separator));
    // Drawing into the draw list does not move the cursor; this item takes up the line's place so
    // that SameLine can go on from it.
    ImGui::Dummy(ImVec2(1, height));
    ImGui::SameLine(0, 11);
    ImGui::BeginChild("##scenes-half", ImVec2(layout.scenes_width, height), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    scenes_section_frame(strip, pending_effects, engine, snapshot, layout.scenes_width);
    ImGui::EndChild();
}

}  // namespace

// The result holds references into `snapshot`, so it must not be kept beyond it.
std::optional<LiveCamera> live_camera(const engine::EngineSnapshot& snapshot) {
    if (!snapshot.session || !snapshot.session->state) return std::nullopt;
    const auto& state = *snapshot.session->state;
    const auto& caps = snapshot.session->capabilities;
    if (const link::Camera* camera = current_camera(caps, state)) return LiveCamera{state, caps, *camera, snapshot};
    return std::nullopt;
}

// A session alone is not enough: while its count of video bytes is 0, the answer is no.
bool can_record(const engine::EngineSnapshot& snapshot) {
    return snapshot.session && snapshot.session->video_bytes != 0;
}

void capture_section_frame(StripState& strip, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                           float width) {
    ImGui::PushItemWidth(width);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::BeginChild("##capture-heading", ImVec2(width, 18), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    if (capture_section_header()) strip.see_all_requested = true;
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 18 + ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginGroup();
    show_capture_section(strip, engine, can_record(snapshot), width);
    ImGui::EndGroup();
    if (strip.status) {
        // A message may name a long path: it wraps within the section rather than running past it.
        wrapped_label(*strip.status, TextLook{12, strip.status_is_error ? palette::bad : palette::text_weak}, width);
    } else {
        // Holds a line's height free while there is no message, so that what is below does not
        // move up.
        ImGui::Dummy(ImVec2(0, 18));
    }
    ImGui::PopItemWidth();
}

void scenes_section_frame(StripState& strip, std::optional<Effects>& pending_effects, engine::EngineApi& engine,
                          const engine::EngineSnapshot& snapshot, float width) {
    section_heading("Scenes");
    const auto live = live_camera(snapshot);
    std::optional<SceneKey> key;
    // Built from the saved effects, not from `pending_effects`; without a live camera the key
    // stays empty.
    if (live) key = SceneKey::from_state(live->state, snapshot.settings.effects);
    const SceneSlots slots = snapshot.settings.scenes;
    show_scenes_section(SceneTarget{strip, pending_effects, engine}, slots, scene_chip_width(width), 8, key, live);
}

Response see_all_link() { return hyperlink("See all", 12, palette::accent, "##see-all"); }

Response snapshot_button(bool enabled) {
    const DisabledArea area(!enabled);
    return icon_button("##snapshot", IconKind::Snapshot, "Take snapshot");
}

void show_strip(ImVec2 min, ImVec2 max, StripState& strip, std::optional<Effects>& pending_effects,
                engine::EngineApi& engine, const engine::EngineSnapshot& snapshot) {
    ImGui::Dummy(ImVec2(std::max(0.0f, max.x - min.x - 28), 0));
    // The item above moved the cursor down by the item spacing; the sections start at the window's
    // very top, with x kept.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPos().x, 0));
    const float available = ImGui::GetContentRegionAvail().x;
    const StripLayout layout = strip_layout(available);
    if (layout.side_by_side) {
        strip_side_by_side(strip, pending_effects, engine, snapshot, layout);
        return;
    }
    capture_section_frame(strip, engine, snapshot, layout.capture_width);
    // 6 points, a 1-point line as wide as the strip, 6 points.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The cursor already stands one item spacing below the capture section, and that spacing is
    // taken off again. With a spacing of 4 and a section ending at 100, the cursor is at 104, the
    // line is drawn at 106 and the scenes start at 113.
    const ImVec2 at(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y - spacing + 6);
    const float line_width = ImGui::GetContentRegionAvail().x;
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + line_width, at.y + 1), themed(separator));
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 1 + 6));
    scenes_section_frame(strip, pending_effects, engine, snapshot, layout.scenes_width);
}

void ReceiverApp::poll_captures(const engine::EngineSnapshot& snapshot) {
    HousekeepingContext context{system_clock(), engine().recorder().get(), engine().preview().get(), nullptr,
                                start_thumbnail_thread};
    // The texture maker is assigned only when textures may be uploaded; the housekeeping runs
    // either way.
    if (deps_.upload_textures)
        context.make_texture = [](std::string name, const RgbaImage& image) {
            return std::make_unique<Texture>(std::move(name), image);
        };
    run_housekeeping(ui().strip, context, snapshot);
}

}  // namespace quorvel::app
