#include "shell/repaint.hpp"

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

void RepaintScheduler::repaint_after(Clock::duration delay, Clock::time_point now) {
    const std::int64_t wanted = ticks(now + delay);
    std::int64_t current = deadline_ns_.load();
    while (wanted < current && !deadline_ns_.compare_exchange_weak(current, wanted)) {
    }
}

void RepaintScheduler::repaint_now() {
    deadline_ns_.store(0);  // long past: the next wait is none
    if (wake_) wake_();
}

RepaintScheduler::Clock::duration RepaintScheduler::wait_time(Clock::time_point now) const {
    const std::int64_t deadline = deadline_ns_.load();
    if (deadline == none) return idle_limit;
    const std::int64_t left = deadline - ticks(now);
    if (left <= 0) return Clock::duration::zero();
    return std::min<Clock::duration>(std::chrono::nanoseconds(left), idle_limit);
}

void RepaintScheduler::frame_started() { deadline_ns_.store(none); }

namespace {

template <typename T>
void put(std::vector<unsigned char>& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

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

namespace {

Box united(const Box& a, const Box& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The pixels a set of points covers within a scissor box, grown to whole pixels.
Box covered(const ImDrawData& data, const Box& scissor, float min_x, float min_y, float max_x, float max_y) {
    const ImVec2 off = data.DisplayPos;
    return {std::max(scissor.x0, static_cast<int>(std::floor(min_x - off.x))),
            std::max(scissor.y0, static_cast<int>(std::floor(min_y - off.y))),
            std::min(scissor.x1, static_cast<int>(std::ceil(max_x - off.x))),
            std::min(scissor.y1, static_cast<int>(std::ceil(max_y - off.y)))};
}

bool empty(const Box& box) { return box.x1 <= box.x0 || box.y1 <= box.y0; }

}  // namespace

DrawPlan RedrawGate::plan(const ImDrawData& data, ImVec4 clear, int framebuffer_width, int framebuffer_height,
                          const std::vector<ImTextureID>& changed) {
    // The frame's shape (everything but the vertices) and its vertices, kept apart
    // so that a frame of the same shape can be drawn again only where vertices moved
    // or changed colour.
    current_.clear();
    current_vertices_.clear();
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
        put(current_, list.VtxBuffer.Size);
        put_all(current_, list.IdxBuffer);
        current_vertices_.insert(current_vertices_.end(), list.VtxBuffer.begin(), list.VtxBuffer.end());
    }
    const bool same_shape = valid_ && !callback && current_.size() == last_.size() &&
                            std::memcmp(current_.data(), last_.data(), current_.size()) == 0;
    // Regions are worked out at one pixel per point only.
    const bool one_to_one = data.FramebufferScale.x == 1.0f && data.FramebufferScale.y == 1.0f;
    const bool same_vertices =
        same_shape && std::memcmp(current_vertices_.data(), last_vertices_.data(),
                                  current_vertices_.size() * sizeof(ImDrawVert)) == 0;
    if (!same_shape || (!same_vertices && !one_to_one)) {
        std::swap(current_, last_);
        std::swap(current_vertices_, last_vertices_);
        valid_ = !callback;
        return {};
    }
    if (same_vertices && changed.empty()) return {DrawPlan::Kind::Skip};
    if (!one_to_one) return {};

    Box damage{framebuffer_width, framebuffer_height, 0, 0};
    std::size_t first_vertex = 0;  // the list's first vertex in the kept copies
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        const ImDrawVert* old_vertices = last_vertices_.data() + first_vertex;
        const bool list_moved = !same_vertices && std::memcmp(list.VtxBuffer.Data, old_vertices,
                                                              sizeof(ImDrawVert) * static_cast<std::size_t>(list.VtxBuffer.Size)) != 0;
        first_vertex += static_cast<std::size_t>(list.VtxBuffer.Size);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.ElemCount == 0) continue;
            const bool texture_changed = std::find(changed.begin(), changed.end(), command.TextureId) != changed.end();
            if (!texture_changed && !list_moved) continue;
            const Box scissor = scissor_box(data, command.ClipRect);
            if (empty(scissor)) continue;
            const ImDrawIdx* indices = list.IdxBuffer.Data + command.IdxOffset;
            const ImDrawVert* vertices = list.VtxBuffer.Data + command.VtxOffset;
            const ImDrawVert* before = old_vertices + command.VtxOffset;
            float min_x = FLT_MAX, min_y = FLT_MAX, max_x = -FLT_MAX, max_y = -FLT_MAX;
            const auto include = [&](const ImVec2& p) {
                min_x = std::min(min_x, p.x), min_y = std::min(min_y, p.y);
                max_x = std::max(max_x, p.x), max_y = std::max(max_y, p.y);
            };
            // A changed texture shows wherever the command draws; otherwise
            // only the triangles with a changed vertex, where they were and
            // where they are now, give other pixels.
            const auto same = [&](ImDrawIdx v) { return std::memcmp(&vertices[v], &before[v], sizeof(ImDrawVert)) == 0; };
            for (unsigned int e = 0; e + 3 <= command.ElemCount; e += 3) {
                const ImDrawIdx a = indices[e], b = indices[e + 1], c = indices[e + 2];
                const bool moved = list_moved && !(same(a) && same(b) && same(c));
                if (!texture_changed && !moved) continue;
                include(vertices[a].pos), include(vertices[b].pos), include(vertices[c].pos);
                if (moved) include(before[a].pos), include(before[b].pos), include(before[c].pos);
            }
            if (min_x > max_x) continue;
            const Box drawn = covered(data, scissor, min_x, min_y, max_x, max_y);
            if (!empty(drawn)) damage = united(damage, drawn);
        }
    }
    // The frame whose vertices were drawn is the one the next is compared with.
    if (!same_vertices) std::swap(current_vertices_, last_vertices_);
    damage = {std::max(damage.x0, 0), std::max(damage.y0, 0), std::min(damage.x1, framebuffer_width),
              std::min(damage.y1, framebuffer_height)};
    if (empty(damage)) return {DrawPlan::Kind::Skip};
    return {DrawPlan::Kind::Region, damage.x0, damage.y0, damage.x1, damage.y1};
}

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
