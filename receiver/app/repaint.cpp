/*
 * Decides when the window loop draws and how much of a frame it has to draw. RepaintScheduler
 * keeps the earliest requested deadline in one atomic number that other threads may lower while
 * the loop reads it. RedrawGate records a frame's draw data as bytes and compares them with the
 * previous record, which yields a full draw, a skip or a region around changed textures. For a
 * region, clip_to_region then narrows the draw commands, and it must run after plan, because plan
 * records the clip rectangles it finds.
 */
#include "repaint.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace quorvel::app {
namespace {
std::int64_t ticks(RepaintScheduler::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

// An atomic minimum: a failed exchange reloads `current`, and the loop ends once the stored
// deadline is no later than `wanted`. With 50 stored, 70 changes nothing and 30 replaces it. wake_
// is not called, so a wait already under way is not cut short.
void RepaintScheduler::repaint_after(Clock::duration delay, Clock::time_point now) {
    const std::int64_t wanted = ticks(now + delay);
    std::int64_t current = deadline_ns_.load();
    while (wanted < current && !deadline_ns_.compare_exchange_weak(current, wanted)) {
    }
}

// The deadline is stored before the wake, so that the woken loop finds it. An empty wake_ is
// skipped, since calling an empty std::function throws.
void RepaintScheduler::repaint_now() {
    deadline_ns_.store(0);  // long past: the next wait is none
    if (wake_) wake_();
}

// A deadline 33 ms ahead gives 33 ms, one already past gives zero, and one 5 s ahead is cut to
// idle_limit.
RepaintScheduler::Clock::duration RepaintScheduler::wait_time(Clock::time_point now) const {
    const std::int64_t deadline = deadline_ns_.load();
    if (deadline == none) return idle_limit;
    const std::int64_t left = deadline - ticks(now);
    if (left <= 0) return Clock::duration::zero();
    return std::min<Clock::duration>(std::chrono::nanoseconds(left), idle_limit);
}

// Belongs before the frame's own code: a request made while the frame is being built then comes
// after this store and survives.
void RepaintScheduler::frame_started() { deadline_ns_.store(none); }

namespace {

// Appends the raw bytes of `value`. Padding would be copied too and could make equal frames
// differ, so plan passes a draw command field by field.
template <typename T>
void put(std::vector<unsigned char>& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// The count goes first, so that the same bytes divided differently between lists do not compare
// equal.
template <typename T>
void put_all(std::vector<unsigned char>& out, const ImVector<T>& items) {
    put(out, items.Size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(items.Data);
    out.insert(out.end(), bytes, bytes + sizeof(T) * static_cast<std::size_t>(items.Size));
}

}  // namespace

namespace {

// A command's scissor box as the OpenGL renderer sets it, in framebuffer
// pixels with rows from the top: [x0, x1) x [y0, y1).
struct Box {
    int x0, y0, x1, y1;
};

// Repeats the renderer's truncation from the bottom edge, which can differ from truncating the top
// directly. At scale 1, height 100 and no offset, clip rows 10.5 to 20.5 give y = 79 and height =
// 10, hence rows 11 to 21. The box is not limited to the framebuffer.
Box scissor_box(const ImDrawData& data, const ImVec4& clip) {
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    const int fb_height = static_cast<int>(data.DisplaySize.y * scale.y);
    const ImVec2 min((clip.x - off.x) * scale.x, (clip.y - off.y) * scale.y);
    const ImVec2 max((clip.z - off.x) * scale.x, (clip.w - off.y) * scale.y);
    if (max.x <= min.x || max.y <= min.y) return {0, 0, 0, 0};
    // glScissor(x, fb_height - max.y, max.x - min.x, max.y - min.y), each truncated.
    const int x = static_cast<int>(min.x), width = static_cast<int>(max.x - min.x);
    const int y = static_cast<int>(fb_height - max.y), height = static_cast<int>(max.y - min.y);
    return {x, fb_height - y - height, x + width, fb_height - y};
}

}  // namespace

// The record is updated here and not after drawing, so the caller must carry out the plan it gets.
// Skip and Region rely on the previous picture still being there.
DrawPlan RedrawGate::plan(const ImDrawData& data, ImVec4 clear, int framebuffer_width, int framebuffer_height,
                          const std::vector<ImTextureID>& changed) {
    current_.clear();
    put(current_, clear);
    put(current_, framebuffer_width);
    put(current_, framebuffer_height);
    put(current_, data.DisplayPos);
    put(current_, data.DisplaySize);
    put(current_, data.FramebufferScale);
    put(current_, data.CmdListsCount);
    bool callback = false;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        put(current_, list.CmdBuffer.Size);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // What a callback draws is not in the lists: such a frame is always drawn.
            if (command.UserCallback != nullptr) callback = true;
            put(current_, command.ClipRect);
            put(current_, command.TextureId);
            put(current_, command.VtxOffset);
            put(current_, command.IdxOffset);
            put(current_, command.ElemCount);
        }
        put_all(current_, list.VtxBuffer);
        put_all(current_, list.IdxBuffer);
    }
    // The sizes are compared first, which keeps memcmp within both buffers.
    const bool same = valid_ && !callback && current_.size() == last_.size() &&
                      std::memcmp(current_.data(), last_.data(), current_.size()) == 0;
    if (!same) {
        // The swap keeps both buffers' storage for reuse. After a frame with a callback the record
        // is not valid, so the next frame is drawn even if its bytes match.
        std::swap(current_, last_);
        valid_ = !callback;
        return {};
    }
    if (changed.empty()) return {DrawPlan::Kind::Skip};
    // Only where a changed texture is drawn: its commands' vertices, within
    // their scissor boxes. Regions are worked out at one pixel per point only.
    if (data.FramebufferScale.x != 1.0f || data.FramebufferScale.y != 1.0f) return {};
    // Starts inside out, so the first box replaces it whole; if no command uses a changed texture
    // it stays that way and the result is Skip.
    Box damage{framebuffer_width, framebuffer_height, 0, 0};
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.ElemCount == 0 ||
                std::find(changed.begin(), changed.end(), command.TextureId) == changed.end())
                continue;
            float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
            for (unsigned int e = 0; e < command.ElemCount; ++e) {
                const ImVec2 p = list.VtxBuffer[list.IdxBuffer[command.IdxOffset + e] + command.VtxOffset].pos;
                min_x = std::min(min_x, p.x), min_y = std::min(min_y, p.y);
                max_x = std::max(max_x, p.x), max_y = std::max(max_y, p.y);
            }
            const Box scissor = scissor_box(data, command.ClipRect);
            const ImVec2 off = data.DisplayPos;
            // Rounds outwards to take in partly covered pixels: 10.4 to 20.2 becomes 10 to 21.
            const Box drawn{std::max(scissor.x0, static_cast<int>(std::floor(min_x - off.x))),
                            std::max(scissor.y0, static_cast<int>(std::floor(min_y - off.y))),
                            std::min(scissor.x1, static_cast<int>(std::ceil(max_x - off.x))),
                            std::min(scissor.y1, static_cast<int>(std::ceil(max_y - off.y)))};
            // An empty box must not stretch the damage towards its corner.
            if (drawn.x1 <= drawn.x0 || drawn.y1 <= drawn.y0) continue;
            damage = {std::min(damage.x0, drawn.x0), std::min(damage.y0, drawn.y0), std::max(damage.x1, drawn.x1),
                      std::max(damage.y1, drawn.y1)};
        }
    }
    damage = {std::max(damage.x0, 0), std::max(damage.y0, 0), std::min(damage.x1, framebuffer_width),
              std::min(damage.y1, framebuffer_height)};
    if (damage.x1 <= damage.x0 || damage.y1 <= damage.y0) return {DrawPlan::Kind::Skip};
    return {DrawPlan::Kind::Region, damage.x0, damage.y0, damage.x1, damage.y1};
}

// Expects a Region plan, which plan gives only at a scale of 1 and without callbacks. With
// DisplayPos.x = 100, a box from 10 to 50 and a region from 30 to 200 leave 30 to 50, stored as
// 130 to 150.
void clip_to_region(ImDrawData& data, const DrawPlan& region) {
    const ImVec2 off = data.DisplayPos;
    for (int i = 0; i < data.CmdListsCount; ++i) {
        for (ImDrawCmd& command : data.CmdLists[i]->CmdBuffer) {
            const Box box = scissor_box(data, command.ClipRect);
            const int x0 = std::max(box.x0, region.x0), y0 = std::max(box.y0, region.y0);
            const int x1 = std::min(box.x1, region.x1), y1 = std::min(box.y1, region.y1);
            if (x1 <= x0 || y1 <= y0) {
                command.ClipRect = ImVec4(off.x, off.y, off.x, off.y);  // empty: the renderer skips it
                continue;
            }
            // Whole pixels at one pixel per point: the renderer's box is exactly these.
            command.ClipRect = ImVec4(off.x + static_cast<float>(x0), off.y + static_cast<float>(y0),
                                      off.x + static_cast<float>(x1), off.y + static_cast<float>(y1));
        }
    }
}

}  // namespace quorvel::app
