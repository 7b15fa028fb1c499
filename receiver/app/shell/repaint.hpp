#pragma once
// When the window loop draws its next frame. The frame code asks for a
// repaint after a delay (every frame asks again, so the window keeps drawing
// about 30 times a second); a worker thread that has something new asks for
// one at once and wakes the loop from its wait. The loop sleeps until the
// earliest deadline asked for, and never longer than `idle_limit`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <imgui.h>

namespace quorvel::app {

class RepaintScheduler {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds idle_limit{1000};

    // `wake` interrupts the loop's wait; it must be safe to call from any thread.
    explicit RepaintScheduler(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // Any thread. A later deadline never postpones an earlier one.
    void repaint_after(Clock::duration delay, Clock::time_point now = Clock::now());
    // Any thread: a frame as soon as the loop can draw one.
    void repaint_now();

    // How long the loop may wait from `now` before its next frame.
    Clock::duration wait_time(Clock::time_point now = Clock::now()) const;
    // The loop starts a frame: the deadlines asked for so far are used up.
    void frame_started();

private:
    static constexpr std::int64_t none = INT64_MAX;
    std::atomic<std::int64_t> deadline_ns_{none};
    std::function<void()> wake_;
};

// How much of a laid-out frame must be drawn. Turning draw lists into pixels
// is most of a frame's cost where the renderer runs on the CPU (llvmpipe
// under Xvfb), and the window lays out about 30 frames a second whether or
// not anything changed; while a phone streams, usually only the preview's
// picture is new, and with no phone only the waiting screen's pulsing dot.
//
// A frame whose draw lists have the same shape as the last drawn frame's
// (the same commands, clip rectangles, textures and triangles) with the same
// clear colour and framebuffer size puts the same pixels on the screen,
// except where a triangle has a vertex that moved or changed colour (where
// it was and where it is now) and where it draws a texture whose pixels
// changed since: only the box around those must be drawn again (nothing at
// all when there are none). A frame of any other shape is drawn whole. The
// comparison is exact (the lists are kept, not hashed), so a changed frame
// is never taken for an unchanged one.
struct DrawPlan {
    enum class Kind { Skip, Full, Region };
    Kind kind = Kind::Full;
    // Region: framebuffer pixels [x0, x1) x [y0, y1), rows counted from the top.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class RedrawGate {
public:
    // A change the draw lists do not show: the window was exposed or shown
    // again, the fonts were baked again. The next frame is drawn in full.
    void invalidate() { valid_ = false; }
    // What of this frame to draw; `changed` are the textures whose pixels
    // changed since the last call. A frame drawn in full is the one later
    // frames are compared with.
    DrawPlan plan(const ImDrawData& data, ImVec4 clear, int framebuffer_width, int framebuffer_height,
                  const std::vector<ImTextureID>& changed);

private:
    std::vector<unsigned char> last_, current_;
    std::vector<ImDrawVert> last_vertices_, current_vertices_;
    bool valid_ = false;
};

// Narrows every command's clip rectangle to a Region plan's pixels, the way
// the OpenGL renderer turns clip rectangles into scissor boxes, so that the
// lists then draw exactly the region's pixels and nothing outside it.
void clip_to_region(ImDrawData& data, const DrawPlan& region);

}  // namespace quorvel::app
