// When the window loop draws: the earliest deadline asked for wins, a
// worker's request wakes the loop at once, and a drawn frame uses them up.
// What of a laid-out frame is drawn: nothing when it equals the last drawn
// one; of a frame of the same shape, only where vertices changed and where a
// changed texture shows; all of it for a frame of another shape.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "shell/repaint.hpp"
#include "temp_dir.hpp"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;
using Clock = RepaintScheduler::Clock;

TEST(RepaintScheduler, SleepsUntilTheEarliestDeadline) {
    int wakes = 0;
    RepaintScheduler scheduler([&] { ++wakes; });
    const auto now = Clock::now();
    EXPECT_EQ(scheduler.wait_time(now), RepaintScheduler::idle_limit) << "nothing asked: the idle limit";
    scheduler.repaint_after(33ms, now);
    scheduler.repaint_after(500ms, now);  // later: does not postpone
    EXPECT_EQ(scheduler.wait_time(now), 33ms);
    EXPECT_EQ(scheduler.wait_time(now + 20ms), 13ms);
    EXPECT_EQ(scheduler.wait_time(now + 40ms), Clock::duration::zero()) << "a passed deadline: draw now";
    scheduler.repaint_after(5s, now);
    EXPECT_EQ(wakes, 0) << "the frame's own requests never wake the loop";

    scheduler.frame_started();
    EXPECT_EQ(scheduler.wait_time(now), RepaintScheduler::idle_limit);
    scheduler.repaint_after(10s, now);
    EXPECT_EQ(scheduler.wait_time(now), RepaintScheduler::idle_limit) << "never longer than the idle limit";

    scheduler.repaint_now();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(scheduler.wait_time(now), Clock::duration::zero());
    scheduler.repaint_after(33ms, now);
    EXPECT_EQ(scheduler.wait_time(now), Clock::duration::zero()) << "an at-once request stays first";
}

// A headless ImGui context that lays out frames drawn on its foreground list.
class Frames {
public:
    Frames() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;  // no file outside the test's own folder
        io.DisplaySize = ImVec2(200, 100);
        io.DeltaTime = 1.0f / 30;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~Frames() { ImGui::DestroyContext(context_); }
    ImDrawData& lay_out(const std::function<void(ImDrawList&)>& draw) {
        ImGui::NewFrame();
        draw(*ImGui::GetForegroundDrawList());
        ImGui::Render();
        return *ImGui::GetDrawData();
    }

private:
    ImGuiContext* context_;
};

const ImTextureID picture = reinterpret_cast<ImTextureID>(7);
const ImTextureID elsewhere = reinterpret_cast<ImTextureID>(9);
const ImVec4 clear{0.1f, 0.1f, 0.1f, 1};

void panel_and_picture(ImDrawList& list, ImU32 panel = IM_COL32(20, 20, 22, 255)) {
    list.AddRectFilled(ImVec2(0, 0), ImVec2(200, 100), panel, 14);
    list.AddImage(picture, ImVec2(50.5f, 20.25f), ImVec2(90.5f, 60.75f));
    list.AddRectFilled(ImVec2(150, 10), ImVec2(190, 30), IM_COL32(255, 0, 0, 128));
}

TEST(RedrawGate, TheFramesContextLeavesNoFileInTheWorkingFolder) {
    testing::TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        Frames frames;
        frames.lay_out([](ImDrawList& l) { panel_and_picture(l); });
    }
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(RedrawGate, AFrameLikeTheLastDrawnIsNotDrawnAndAFrameOfAnotherShapeIsDrawnInFull) {
    Frames frames;
    RedrawGate gate;
    using Kind = DrawPlan::Kind;
    const auto draw = [](ImDrawList& l) { panel_and_picture(l); };
    EXPECT_EQ(gate.plan(frames.lay_out(draw), clear, 200, 100, {}).kind, Kind::Full) << "the first frame";
    EXPECT_EQ(gate.plan(frames.lay_out(draw), clear, 200, 100, {}).kind, Kind::Skip);
    EXPECT_EQ(gate.plan(frames.lay_out(draw), ImVec4(0, 0, 0, 1), 200, 100, {}).kind, Kind::Full)
        << "the clear colour";
    EXPECT_EQ(gate.plan(frames.lay_out(draw), ImVec4(0, 0, 0, 1), 201, 100, {}).kind, Kind::Full)
        << "the framebuffer's size";
    EXPECT_EQ(gate.plan(frames.lay_out(draw), ImVec4(0, 0, 0, 1), 201, 100, {}).kind, Kind::Skip)
        << "compared with the last drawn frame";
    gate.invalidate();
    EXPECT_EQ(gate.plan(frames.lay_out(draw), ImVec4(0, 0, 0, 1), 201, 100, {}).kind, Kind::Full)
        << "exposed or shown again";
    const auto more = [](ImDrawList& l) {
        panel_and_picture(l);
        l.AddRectFilled(ImVec2(5, 5), ImVec2(9, 9), IM_COL32(255, 0, 0, 255));
    };
    EXPECT_EQ(gate.plan(frames.lay_out(more), ImVec4(0, 0, 0, 1), 201, 100, {picture}).kind, Kind::Full)
        << "one more shape, with a changed texture";
    const auto clipped = [](ImDrawList& l) {
        l.PushClipRect(ImVec2(0, 0), ImVec2(199, 100));
        panel_and_picture(l);
        l.AddRectFilled(ImVec2(5, 5), ImVec2(9, 9), IM_COL32(255, 0, 0, 255));
        l.PopClipRect();
    };
    EXPECT_EQ(gate.plan(frames.lay_out(clipped), ImVec4(0, 0, 0, 1), 201, 100, {}).kind, Kind::Full)
        << "another clip rectangle";

    // What a callback draws is not in the lists.
    const auto with_callback = [](ImDrawList& l) {
        panel_and_picture(l);
        l.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    };
    (void)gate.plan(frames.lay_out(with_callback), clear, 200, 100, {});
    EXPECT_EQ(gate.plan(frames.lay_out(with_callback), clear, 200, 100, {}).kind, Kind::Full);
}

TEST(RedrawGate, WhereVerticesChangedOnlyTheirTrianglesOldAndNewPlacesAreDrawnAgain) {
    Frames frames;
    RedrawGate gate;
    using Kind = DrawPlan::Kind;
    // The panel, the picture and a dot that fades, as the waiting screen's pulse does.
    const auto with_dot = [](int alpha, float picture_x = 50.5f) {
        return [alpha, picture_x](ImDrawList& l) {
            l.AddRectFilled(ImVec2(0, 0), ImVec2(200, 100), IM_COL32(20, 20, 22, 255), 14);
            l.AddImage(picture, ImVec2(picture_x, 20.25f), ImVec2(picture_x + 40, 60.75f));
            l.AddCircleFilled(ImVec2(20, 80), 4, IM_COL32(alpha, alpha * 200 / 255, 0, alpha));
        };
    };
    ASSERT_EQ(gate.plan(frames.lay_out(with_dot(200)), clear, 200, 100, {}).kind, Kind::Full);

    const DrawPlan dot = gate.plan(frames.lay_out(with_dot(120)), clear, 200, 100, {});
    ASSERT_EQ(dot.kind, Kind::Region);
    // The dot with its anti-aliased rim, and nothing of the panel or the picture.
    EXPECT_TRUE(dot.x0 >= 14 && dot.x0 <= 16 && dot.y0 >= 74 && dot.y0 <= 76) << dot.x0 << "," << dot.y0;
    EXPECT_TRUE(dot.x1 >= 24 && dot.x1 <= 26 && dot.y1 >= 84 && dot.y1 <= 86) << dot.x1 << "," << dot.y1;
    EXPECT_EQ(gate.plan(frames.lay_out(with_dot(120)), clear, 200, 100, {}).kind, Kind::Skip)
        << "compared with the frame drawn last";

    // A moved picture: where it was and where it is now.
    const DrawPlan moved = gate.plan(frames.lay_out(with_dot(120, 53.5f)), clear, 200, 100, {});
    ASSERT_EQ(moved.kind, Kind::Region);
    EXPECT_EQ(moved.x0, 50);
    EXPECT_EQ(moved.y0, 20);
    EXPECT_EQ(moved.x1, 94);
    EXPECT_EQ(moved.y1, 61);

    // Both kinds of change in one frame: the box around both.
    const DrawPlan both = gate.plan(frames.lay_out(with_dot(60, 53.5f)), clear, 200, 100, {picture});
    ASSERT_EQ(both.kind, Kind::Region);
    EXPECT_LE(both.x0, 16);
    EXPECT_EQ(both.y0, 20);
    EXPECT_EQ(both.x1, 94);
    EXPECT_GE(both.y1, 84);

    // At two pixels per point regions are not worked out: the frame is drawn whole.
    ImDrawData& scaled = frames.lay_out(with_dot(30, 53.5f));
    scaled.FramebufferScale = ImVec2(2, 2);
    ASSERT_EQ(gate.plan(scaled, clear, 200, 100, {}).kind, Kind::Full);
    ImDrawData& scaled_again = frames.lay_out(with_dot(90, 53.5f));
    scaled_again.FramebufferScale = ImVec2(2, 2);
    EXPECT_EQ(gate.plan(scaled_again, clear, 200, 100, {}).kind, Kind::Full);
}

TEST(RedrawGate, OnlyTheRegionWhereAChangedTextureIsDrawnIsDrawnAgain) {
    Frames frames;
    RedrawGate gate;
    using Kind = DrawPlan::Kind;
    const auto draw = [](ImDrawList& l) { panel_and_picture(l); };
    ASSERT_EQ(gate.plan(frames.lay_out(draw), clear, 200, 100, {}).kind, Kind::Full);

    const DrawPlan region = gate.plan(frames.lay_out(draw), clear, 200, 100, {picture, elsewhere});
    ASSERT_EQ(region.kind, Kind::Region);
    // The picture's quad, grown to whole pixels.
    EXPECT_EQ(region.x0, 50);
    EXPECT_EQ(region.y0, 20);
    EXPECT_EQ(region.x1, 91);
    EXPECT_EQ(region.y1, 61);
    EXPECT_EQ(gate.plan(frames.lay_out(draw), clear, 200, 100, {elsewhere}).kind, Kind::Skip)
        << "a changed texture that this frame does not draw";

    // Within a clip rectangle only the clipped part shows.
    const auto clipped = [](ImDrawList& l) {
        l.PushClipRect(ImVec2(60.5f, 30), ImVec2(200, 100));
        panel_and_picture(l);
        l.PopClipRect();
    };
    ASSERT_EQ(gate.plan(frames.lay_out(clipped), clear, 200, 100, {}).kind, Kind::Full);
    ImDrawData& data = frames.lay_out(clipped);
    const DrawPlan inside = gate.plan(data, clear, 200, 100, {picture});
    ASSERT_EQ(inside.kind, Kind::Region);
    EXPECT_EQ(inside.x0, 60) << "the scissor box starts where the renderer truncates the clip rectangle";
    EXPECT_EQ(inside.y0, 30);
    EXPECT_EQ(inside.x1, 91);
    EXPECT_EQ(inside.y1, 61);

    // Narrowed to the region: commands outside it draw nothing, the rest
    // draw within whole pixels of it.
    clip_to_region(data, inside);
    int drawn = 0;
    for (const ImDrawCmd& command : data.CmdLists[0]->CmdBuffer) {
        const ImVec4 r = command.ClipRect;
        if (r.z <= r.x || r.w <= r.y) {
            continue;
        }
        ++drawn;
        EXPECT_GE(r.x, 60);
        EXPECT_GE(r.y, 30);
        EXPECT_LE(r.z, 91);
        EXPECT_LE(r.w, 61);
        EXPECT_EQ(r.x, std::floor(r.x));
        EXPECT_EQ(r.w, std::floor(r.w));
    }
    EXPECT_GE(drawn, 1);
}

}  // namespace
}  // namespace quorvel::app
