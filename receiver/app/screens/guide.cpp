/*
 * Runs a guide frame in three parts: begin_guide_frame fixes the step to draw, guide_window draws
 * it and records the navigation clicks in the GuideFrame, and end_guide_frame turns those into the
 * new GuideState. The pairing step also acts while it is drawn: guide_pairing_block can make or
 * cancel an offer at once. Whether an offer is the guide's own is kept in made_offer, set where
 * the offer is made and cleared by withdraw_own_offer, which the begin, the end and the pairing
 * step share. The camera step picks its status block from the snapshot alone.
 */
#include "screens/guide.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>

#include "panels/phones_menu.hpp"
#include "screens/pair_dialog.hpp"
#include "screens/pairing_widgets.hpp"
#include "screens/qr_painter.hpp"
#include "screens/settings_window.hpp"
#include "theme/status_line.hpp"
#include "theme/theme.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

constexpr float dialog_width = 500.0f;
constexpr float get_app_qr_size = 176.0f;

// Tells only that the engine holds a QR offer, not who asked for it; made_offer answers that.
bool is_qr_offer(const engine::EngineSnapshot& snapshot) {
    return std::holds_alternative<engine::pairing_view::Qr>(snapshot.pairing);
}

// Withdraws the guide's own offer, and only while the engine still holds it.
void withdraw_own_offer(GuideState& guide, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot) {
    // The exchange clears the flag before the snapshot is looked at, so of several calls only the
    // first can cancel. The second test keeps a code pairing that has taken the offer's place from
    // being cancelled.
    if (std::exchange(guide.made_offer, false) && is_qr_offer(snapshot)) engine.cancel_pairing();
}

// Steps count from 0 in the code and from 1 on screen: step 0 reads "STEP 1 OF 3".
void guide_header(std::size_t step, bool& close) {
    Row row(Flow::LeftToRight, 0);
    label(fmt::format("STEP {} OF {}", step + 1, guide_steps), TextLook{11.0f, palette::text_weak});
    row.set_flow(Flow::RightToLeft);
    if (hyperlink("Skip guide", 14.0f, palette::text_weak).clicked) close = true;
}

void guide_step_title(std::string_view title) {
    label(title, TextLook{24.0f, palette::text});
    vertical_space(4);
}

void get_app_panel() {
    draw_qr(get_app_address, get_app_qr_size);
    ImGui::SameLine(0, 8);
    ImGui::BeginGroup();
    // What the QR code and the gap leave of the dialog's width: 500 - 176 - 8 = 316 points.
    const float wrap = dialog_width - get_app_qr_size - 8;
    wrapped_label("Scan this with your phone's camera.", TextLook{16.0f, palette::text}, wrap);
    vertical_space(4);
    wrapped_label("Or open this address on your phone:", TextLook{14.0f, palette::text_weak}, wrap);
    label(get_app_address_short, TextLook{13.0f, palette::accent, Family::Monospace});
    vertical_space(10);
    wrapped_label("Free. No account, no watermark, no time limit.", TextLook{14.0f, palette::text_weak}, wrap);
    ImGui::EndGroup();
}

// The body runs while `frame` is alive, so all it draws belongs to the box.
void boxed(Rgba outline, float margin, const auto& body) {
    Frame frame(FrameLook{palette::button_fill, outline, 1, radius::window, margin, 0});
    body();
}

// The rows of a status line or a spinner with its text are as high as the
// text: a lower row would leave the dot or spinner, placed first, at its top.
float line_height(std::string_view text) { return text_size(text, TextLook{14.0f, palette::text}).y; }

void busy_line(std::string_view text) {
    Row row(Flow::LeftToRight, std::max(spinner_size, line_height(text)));
    spinner(spinner_size);
    label(text, TextLook{14.0f, palette::text_weak});
}

// The phone's name comes from the network and may be long: the line is cut
// to the box at a whole character, with the whole name in the tooltip.
void paired_connected_label(const std::string& name) {
    const std::string text = fmt::format("Paired and connected to {}", name);
    // The dot and the gap after it share the line with the text, so their widths come off first.
    // In a very narrow box this goes below zero, hence the clamp at the next step.
    const float room = ImGui::GetContentRegionAvail().x - status_dot_area - ImGui::GetStyle().ItemSpacing.x;
    const std::string shown = elide_to_width(text, std::max(room, 0.0f), FontMeasurer());
    Row row(Flow::LeftToRight, line_height(shown));
    status_line_with_dot(palette::good, shown);
    // The hover test asks about the item drawn last, so it has to stay right behind the status
    // line. A name that fits gets no tooltip.
    if (shown != text && ImGui::IsItemHovered()) text_tooltip(name);
}

void pairing_step(GuideState& guide, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot) {
    // This call is more than a question: it may make or withdraw an offer, so call it once per
    // frame and reuse its answer.
    switch (guide_pairing_block(guide, engine, snapshot)) {
    case GuidePairingBlock::Connected: {
        const std::string name = snapshot.session && snapshot.session->hello ? snapshot.session->hello->name : "";
        boxed(palette::line, 14, [&] { paired_connected_label(name); });
        vertical_space(8);
        wrapped_label("From now on it connects by itself whenever the app is open.",
                      TextLook{13.0f, palette::text_weak});
        // Returns instead of breaking, because the Wi-Fi advice below the switch is of no use once
        // a phone is connected.
        return;
    }
    case GuidePairingBlock::Offer: {
        // std::get throws on another alternative; Offer is returned only when this same snapshot
        // holds a Qr, so the two must keep reading one snapshot.
        const auto& offer = std::get<engine::pairing_view::Qr>(snapshot.pairing);
        pair_view(guide.pair_view, engine, snapshot, offer.uri, offer.time_left);
        break;
    }
    case GuidePairingBlock::CodePairing: busy_line("Pairing with a code\u2026"); break;
    case GuidePairingBlock::WaitingForOffer: break;
    }
    vertical_space(8);
    wrapped_label("Both devices need to be on the same Wi-Fi. If your phone asks to find devices on your local "
                  "network, tap Allow.", TextLook{13.0f, palette::text_weak});
}

void camera_line(Rgba dot, std::string_view text) {
    Row row(Flow::LeftToRight, line_height(text));
    status_line_with_dot(dot, text);
}

void camera_step(const engine::EngineSnapshot& snapshot, bool closes_to_tray, bool& show_install_script) {
    wrapped_label("In Zoom, Meet, Teams, OBS or your browser, choose this as your camera:",
                  TextLook{15.0f, palette::text});
    vertical_space(8);
    label("Quorvel (Windows Virtual Camera)", TextLook{20.0f, palette::accent});
    vertical_space(10);
    // As in the pairing step, the block and the std::get calls in its cases read the same status,
    // so the alternative asked for is the one held.
    switch (guide_camera_block(snapshot.camera)) {
    case GuideCameraBlock::Ready: camera_line(palette::good, "The virtual camera is ready."); break;
    case GuideCameraBlock::Stopped:
        camera_line(palette::text_weak, "The virtual camera is stopped. Press Start virtual camera to turn it on.");
        break;
    case GuideCameraBlock::Starting: busy_line("Starting the virtual camera\u2026"); break;
    case GuideCameraBlock::NotSetUp: {
        const auto& reason = std::get<engine::camera_status::NotSetUp>(snapshot.camera).reason;
        boxed(palette::caution, 12, [&] {
            label("One thing to set up first", TextLook{14.0f, palette::caution});
            wrapped_label(reason, TextLook{13.0f, palette::text_weak});
            // The flag is only raised, never lowered, so a frame without a click leaves it as the
            // caller set it.
            if (install_camera_help()) show_install_script = true;
        });
        break;
    }
    case GuideCameraBlock::InUse: {
        const auto& reason = std::get<engine::camera_status::InUse>(snapshot.camera).reason;
        boxed(palette::caution, 12, [&] {
            label("Another program is using the virtual camera", TextLook{14.0f, palette::caution});
            wrapped_label(reason, TextLook{13.0f, palette::text_weak});
        });
        break;
    }
    }
    vertical_space(10);
    // Closing hides the window only while there is a tray to keep running in.
    wrapped_label(closes_to_tray ? "Change lens, resolution and more any time from this window. Closing it keeps "
                                     "the camera running in the tray."
                                   : "Change lens, resolution and more any time from this window.",
                  TextLook{13.0f, palette::text_weak});
}

// The row fills from the right: Done or Next takes the corner and Back stands to its left. Clicks
// go into the out parameters, so the step does not change while the dialog is still being drawn.
void guide_nav_row(std::size_t step, bool& close, std::optional<std::size_t>& new_step) {
    Row row(Flow::RightToLeft);
    // Step 2 is guide_steps - 1, the last one. Adding a step means changing this test and the
    // switch in guide_window too, or Next would never lead to it.
    if (step == 2) {
        if (primary_button("Done").clicked) close = true;
    } else if (primary_button("Next").clicked) {
        new_step = step + 1;
    }
    // The zero test comes first because `step` is unsigned: 0 - 1 would wrap to a huge number.
    if (step != 0 && tall_button("Back").clicked) new_step = step - 1;
    // The step marks at the left: the current one long and in the accent.
    row.set_flow(Flow::LeftToRight);
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < guide_steps; ++i) {
        const ImVec2 size(i == step ? 22.0f : 8.0f, 8.0f);
        const ImVec2 at = place_item(size);
        // Drawing on the list does not move the layout, so the Dummy claims the mark's room. At
        // step 1 the marks are 8, 22 and 8 points wide; the radius of 4, half their height, rounds
        // the ends fully.
        ImGui::Dummy(size);
        list->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y),
                            to_imgui(i == step ? palette::accent : palette::line), 4.0f);
    }
}

}  // namespace

GuideFrame begin_guide_frame(GuideState& guide, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot) {
    GuideFrame frame;
    // Bounds a step from the stored state before it is narrowed to size_t: a stored 7 is shown as
    // step 2. guide_window and guide_nav_row rely on this range.
    frame.step = static_cast<std::size_t>(std::min<std::uint64_t>(guide.step, guide_steps - 1));
    // Testing the stored step instead of the bounded one gives the same answer, since the bound
    // turns larger values into 2, never into 1.
    if (guide.step != 1) withdraw_own_offer(guide, engine, snapshot);
    return frame;
}

void end_guide_frame(GuideState& guide, engine::EngineApi& engine, const engine::EngineSnapshot& snapshot,
                     const GuideFrame& frame) {
    // The new step goes in first so that a close in the same frame wins and resets it to 0. An
    // offer left behind by a step change is withdrawn by the next begin_guide_frame.
    if (frame.new_step) guide.step = *frame.new_step;
    if (!frame.close) return;
    withdraw_own_offer(guide, engine, snapshot);
    guide.open = false;
    guide.step = 0;
    // Only the one field, in the engine's own copy: whatever else was applied
    // this frame (the snapshot predates it) stays.
    if (!snapshot.settings.onboarded) engine.update_settings([](Settings& settings) { settings.onboarded = true; });
}

GuidePairingBlock guide_pairing_block(GuideState& guide, engine::EngineApi& engine,
                                      const engine::EngineSnapshot& snapshot) {
    // Tested before the pairing state, so a connected phone wins even while an offer is still
    // held. A session whose Hello has not arrived does not count and falls through to the visit.
    if (snapshot.session && snapshot.session->hello) {
        withdraw_own_offer(guide, engine, snapshot);
        return GuidePairingBlock::Connected;
    }
    return std::visit(
        [&](const auto& view) {
            using T = std::decay_t<decltype(view)>;
            // Any QR offer is shown, also one made elsewhere; made_offer then stays as it was, so
            // showing an offer does not make it the guide's.
            if constexpr (std::is_same_v<T, engine::pairing_view::Qr>) {
                return GuidePairingBlock::Offer;
            } else if constexpr (std::is_same_v<T, engine::pairing_view::Code>) {
                // A code pairing under way is only reported. Making an offer here would interfere
                // with a pairing the user has already begun.
                return GuidePairingBlock::CodePairing;
            } else {
                // A phone being connected to (one that has just paired by the
                // offer among them) needs no offer: one made now would only
                // flash until its Hello withdraws it, a new secret for nothing.
                if (snapshot.connecting_to) return GuidePairingBlock::WaitingForOffer;
                // Nothing under way: an offer of the guide's own, shown from the next frame.
                engine.new_pairing_offer();
                // Records the ownership that withdraw_own_offer looks for; without it the offer
                // would outlive the step.
                guide.made_offer = true;
                return GuidePairingBlock::WaitingForOffer;
            }
        },
        snapshot.pairing);
}

// The last branch takes whatever alternative is not named above it, so a new status added to the
// variant would compile and show as Starting until it gets a branch of its own.
GuideCameraBlock guide_camera_block(const engine::VirtualCameraStatus& status) {
    return std::visit(
        [](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, engine::camera_status::Ready>) return GuideCameraBlock::Ready;
            else if constexpr (std::is_same_v<T, engine::camera_status::Stopped>) return GuideCameraBlock::Stopped;
            else if constexpr (std::is_same_v<T, engine::camera_status::NotSetUp>) return GuideCameraBlock::NotSetUp;
            else if constexpr (std::is_same_v<T, engine::camera_status::InUse>) return GuideCameraBlock::InUse;
            else return GuideCameraBlock::Starting;
        },
        status);
}

void guide_window(GuideFrame& frame, GuideState& guide, engine::EngineApi& engine,
                  const engine::EngineSnapshot& snapshot, bool closes_to_tray) {
    fixed_content_width(dialog_width);
    guide_header(frame.step, frame.close);
    vertical_space(6);
    switch (frame.step) {
    case 0:
        guide_step_title("Get the app on your phone");
        get_app_panel();
        break;
    case 1:
        guide_step_title("Pair your phone");
        pairing_step(guide, engine, snapshot);
        break;
    // With the step bounded by begin_guide_frame, only step 2 gets here.
    default:
        guide_step_title("Pick it in your video app");
        camera_step(snapshot, closes_to_tray, frame.show_install_script);
        break;
    }
    vertical_space(18);
    // Drawn with the same frame.step as the content above, so the buttons and marks fit the step
    // on screen even when one of them asks for another.
    guide_nav_row(frame.step, frame.close, frame.new_step);
}

}  // namespace quorvel::app
