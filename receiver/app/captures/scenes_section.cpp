/*
 * Draws the row of scene slots anew each frame and turns input on it into changes. For each slot
 * the row shows the rename editor, an empty slot or a chip, and their clicks and menu entries lead
 * to the functions at the end. Those write the scene list through the engine, and keep in
 * StripState which slot is applied, the key it is compared against and the rename in progress.
 * Applying a scene clears that key, while saving or updating one sets it at once from the live
 * key.
 */
#include "captures/scenes_section.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include "captures/capture_section.hpp"
#include "captures/scene_fit.hpp"
#include "captures/strip_layout.hpp"
#include "theme/fonts.hpp"
#include "theme/icons.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {

namespace {

using Clock = std::chrono::steady_clock;

// Changes slot `slot` of the engine's scenes in place; a list that has
// become shorter meanwhile is left alone.
void change_slot(engine::EngineApi& engine, std::size_t slot,
                 const std::function<void(std::optional<Scene>&)>& change) {
    engine.update_settings([&](Settings& settings) {
        if (slot < settings.scenes.size()) change(settings.scenes[slot]);
    });
}

void scene_context_menu(const SceneTarget& target, std::size_t slot, const Scene& scene,
                        const std::optional<LiveCamera>& live, const std::optional<SceneKey>& key) {
    // A zero-height item that holds the menu at least 200 wide.
    ImGui::Dummy(ImVec2(200, 0));
    {
        // The phone can go away while the menu is open, so this entry is greyed out and `live` is
        // tested again before it is dereferenced. The scope ends before Rename and Delete, which
        // need no phone.
        const DisabledArea area(!live);
        if (list_entry("Update with current settings", false) && live)
            update_scene(target, slot, scene.name, *live, key);
    }
    // Only records the request; the editor takes the chip's place the next time the row is drawn,
    // starting from the current name.
    if (list_entry("Rename", false)) target.strip.rename = std::pair{slot, scene.name};
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec(palette::bad));
    if (list_entry("Delete", false)) delete_scene(target, slot);
    ImGui::PopStyleColor();
}

// A scene slot answers the pointer and the keyboard only while a phone is
// live; its tooltip says what a click does, or why it does nothing.
Response slot_area(const char* id, ImVec2 size, AreaSense sense, bool enabled, const char* enabled_tip,
                   const char* disabled_tip) {
    sense.clicks = enabled;
    sense.focusable = enabled;
    const Response response = interactive_area(id, size, sense);
    if (response.hovered) text_tooltip(enabled ? enabled_tip : disabled_tip);
    if (response.hovered && enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return response;
}

void scene_chip(const SceneTarget& target, std::size_t slot, const Scene& scene, ImVec2 size,
                const std::optional<SceneKey>& key, const std::optional<LiveCamera>& live) {
    const StripState& strip = target.strip;
    // An empty `applied_scene` equals no slot, so no chip is marked then.
    const bool applied = strip.applied_scene == slot;
    // Needs both keys. After a scene is applied the baseline is empty, so the chip shows as
    // applied, not modified, until one is set.
    const bool modified = applied && strip.baseline && key && !(*key == *strip.baseline);
    const bool enabled = live.has_value();
    const std::string accessible =
        fmt::format("Scene {} {}", scene.name, modified ? "modified" : applied ? "applied" : "");
    AreaSense sense;
    sense.role = Role::RadioButton;
    sense.label = accessible;
    sense.state = applied ? "selected" : "";
    const Response response = slot_area("##chip", size, sense, enabled,
                                        "Click to apply. Right-click (or Shift+F10) to update, rename or delete.",
                                        "Connect a phone to use scenes.");

    Rgba fill = palette::widget_fill, border = palette::line;
    if (response.hovered && enabled) {
        fill = palette::hover_fill;
        border = palette::outline;
    }
    // Comes after the hover colours so that an applied chip keeps its accent under the pointer.
    if (applied) {
        fill = palette::toggle_on_fill;
        border = palette::accent;
    }
    const float o = enabled ? 1.0f : 0.5f;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect& r = response.rect;
    paint_frame(list, r.Min, r.Max, themed(fill), themed(border), 10);

    // Leaves 12 on each side, and 12 more for the dot when modified: a chip 200 wide has 176 for
    // its name, or 164.
    const float available = size.x - 24 - (modified ? 12 : 0);
    if (!scene.name.empty()) {
        const TextLook look{14, dim(palette::text, o), Family::Semibold};
        ImGui::PushClipRect(r.Min, r.Max, true);
        if (text_size(scene.name, look).x <= available) {
            paint_text(list, ImVec2(r.Min.x + 12, r.Min.y + 10), scene.name, look);
        } else {
            paint_wrapped_text(list, ImVec2(r.Min.x + 12, r.Min.y + 10), scene.name, look, available);
        }
        ImGui::PopClipRect();
    }
    const std::string second = modified ? "Modified" : scene_summary(scene);
    paint_text(list, ImVec2(r.Min.x + 12, r.Min.y + 31), second,
               TextLook{12, dim(applied ? palette::accent : palette::text_weak, o)});
    if (modified) list->AddCircleFilled(ImVec2(r.Max.x - 12, r.Min.y + 12), 3.5f, themed(palette::accent), 16);

    if (response.clicked && enabled) {
        apply_scene(target, scene, slot, *live);
        // Runs before the chip's own menu is begun, so it closes a popup the row itself is drawn
        // in, not that menu.
        ImGui::CloseCurrentPopup();
    }
    if (enabled && context_menu_requested(response.secondary_clicked, response.id)) ImGui::OpenPopup("##scene-menu");
    // Runs even without a phone, so a menu already open stays up when the connection drops.
    // Opening and beginning must happen under the same ID scope for the popup's name to match.
    if (begin_strip_menu("##scene-menu")) {
        scene_context_menu(target, slot, scene, live, key);
        end_strip_menu();
    }
}

void empty_slot(const SceneTarget& target, std::size_t slot, ImVec2 size, const std::optional<SceneKey>& key,
                const std::optional<LiveCamera>& live) {
    const bool enabled = live.has_value();
    AreaSense sense;
    sense.label = "Save current settings as a scene";
    const Response response = slot_area("##empty", size, sense, enabled,
                                        "Saves the lens, video, picture and effects settings as a scene.",
                                        "Connect a phone to save a scene.");
    const bool hot = response.hovered && enabled;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImRect& r = response.rect;
    if (hot) {
        paint_frame(list, r.Min, r.Max, themed(palette::hover_fill), themed(palette::outline), 10);
    } else {
        paint_outline(list, r.Min, r.Max, themed(palette::outline), 10);
    }
    const Rgba colour = enabled ? palette::text_weak : dim(palette::text_faint, 0.6f);
    const TextLook look{13, colour, Family::Semibold};
    const ImVec2 text = text_size("Save current", look);
    // 20 is the 14-wide icon plus a gap of 6. With a slot 200 wide and text 90 wide the group is
    // 110, so it starts 45 from the left edge.
    const float group = 20 + text.x;
    const float left = r.Min.x + (size.x - group) * 0.5f;
    const float middle = (r.Min.y + r.Max.y) * 0.5f;
    DrawListPainter painter(list);
    paint_icon(painter, ImVec2(left, middle - 7), 14, IconKind::Plus, colour);
    paint_text(list, ImVec2(left + 20, middle - text.y * 0.5f), "Save current", look);
    // A click also needs the live key, which becomes the new scene's baseline; without one nothing
    // is saved.
    if (response.clicked && enabled && key) save_scene_to_slot(target, slot, *live, *key);
}

// Requires `strip.rename` to hold a value. `text` refers into it, so the typing survives from
// frame to frame, and must not be used once `rename` is reset.
void rename_editor(const SceneTarget& target, std::size_t slot, ImVec2 size) {
    StripState& strip = target.strip;
    auto& text = strip.rename->second;
    ImGui::PushID("##rename");
    // The padding makes the field as tall as a chip: at height 56 with a 16 font, 20 above and
    // below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, (size.y - ImGui::GetFontSize()) * 0.5f));
    ImGui::SetNextItemWidth(size.x);
    // The field asks for the keyboard until it has it (once it loses it, the
    // rename ends in that frame). ImGui grants a request over the next two
    // frames, and a new request in between would start it again.
    const ImGuiID field = ImGui::GetID("##name");
    const auto& asked = strip.rename_focus_asked;
    // With no request for this slot, -100 makes the age check pass at once. After a request in
    // frame 10, the next can come in frame 13.
    const int asked_at = asked && asked->first == slot ? asked->second : -100;
    if (ImGui::GetActiveID() != field && ImGui::GetFrameCount() - asked_at > 2) {
        strip.rename_focus_asked = std::pair{slot, ImGui::GetFrameCount()};
        ImGui::SetWindowFocus();
        // Acts on the next widget submitted, so it has to stay ahead of the text field.
        ImGui::SetKeyboardFocusHere();
    }
    // Escape is read before the field sees it: Escape also ends ImGui's edit,
    // which would otherwise look like a commit.
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // The old name is selected when the field takes the keyboard, so typing replaces it.
    const bool enter = ImGui::InputTextWithHint("##name", "Scene name", &text,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Asks about the last submitted item, so nothing may be drawn between the field and this call.
    const bool focus_lost = ImGui::IsItemDeactivated();
    // Both pops come before the switch, whose cases return early, so ImGui's stacks stay balanced
    // on each path.
    ImGui::PopStyleVar();
    ImGui::PopID();
    const RenameOutcome outcome = rename_outcome(escape, enter || focus_lost, text);
    switch (outcome.kind) {
    // `rename` stays set, so the editor is drawn again next frame.
    case RenameOutcome::Kind::Continue: return;
    case RenameOutcome::Kind::Cancel:
    case RenameOutcome::Kind::KeepOld: strip.rename.reset(); return;
    case RenameOutcome::Kind::Store:
        strip.rename.reset();
        rename_scene(target.engine, slot, outcome.name);
        return;
    }
}

}  // namespace

void show_scenes_section(const SceneTarget& target, const SceneSlots& slots, float chip_width, float spacing,
                         const std::optional<SceneKey>& key, const std::optional<LiveCamera>& live) {
    const ImVec2 size(std::max(1.0f, chip_width), 56);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, spacing);
        // The slots reuse labels such as "##chip" and "##scene-menu"; the index keeps their ImGui
        // IDs apart.
        ImGui::PushID(static_cast<int>(i));
        const auto& rename = target.strip.rename;
        // Tested before the slot's contents, so a freshly saved slot shows its editor even if
        // `slots` still has it empty.
        if (rename && rename->first == i)
            rename_editor(target, i, size);
        else if (!slots[i])
            empty_slot(target, i, size, key, live);
        else
            scene_chip(target, i, *slots[i], size, key, live);
        ImGui::PopID();
    }
}

void apply_scene(const SceneTarget& target, const Scene& scene, std::size_t slot, const LiveCamera& live) {
    target.engine.send_camera_settings(fit_scene(scene, live.capabilities, live.state, live.camera));
    target.pending_effects.reset();
    target.engine.set_effects(scene.effects, true);
    StripState& strip = target.strip;
    strip.applied_scene = slot;
    strip.scene_applied_at = Clock::now();
    // The old baseline belongs to the previous settings; keeping it would mark the new scene as
    // modified straight away.
    strip.baseline.reset();
}

void save_scene_to_slot(const SceneTarget& target, std::size_t slot, const LiveCamera& live, const SceneKey& key) {
    const std::string name = fmt::format("Scene {}", slot + 1);
    update_scene(target, slot, name, live, key);
    // The editor opens on the name already stored, so cancelling it leaves the scene with that
    // name.
    target.strip.rename = std::pair{slot, name};  // a new scene is named at once
}

void update_scene(const SceneTarget& target, std::size_t slot, const std::string& name, const LiveCamera& live,
                  const std::optional<SceneKey>& key) {
    Scene scene = scene_from_current(name, live.state, live.camera, live.snapshot.settings.effects);
    // Replaces whatever the slot holds, empty or not, which is why saving a new scene can share
    // this function.
    change_slot(target.engine, slot, [&](std::optional<Scene>& held) { held = scene; });
    StripState& strip = target.strip;
    strip.applied_scene = slot;
    // The baseline is set right here, so no apply time is left standing from an earlier click.
    strip.scene_applied_at.reset();
    strip.baseline = key;
}

void delete_scene(const SceneTarget& target, std::size_t slot) {
    // The slot is emptied, not removed, so the other scenes keep their indices and an
    // `applied_scene` naming one of them stays right.
    change_slot(target.engine, slot, [](std::optional<Scene>& held) { held.reset(); });
    StripState& strip = target.strip;
    if (strip.applied_scene == slot) strip.applied_scene.reset();
}

void rename_scene(engine::EngineApi& engine, std::size_t slot, const std::string& name) {
    change_slot(engine, slot, [&](std::optional<Scene>& held) {
        if (held) held->name = name;
    });
}

}  // namespace quorvel::app
