// Where the picture goes: the fit that applies, the room kept for the strip,
// the video rectangle and the crop of a letterboxed picture.

#include <gtest/gtest.h>

#include "panels/preview_fit.hpp"

namespace quorvel::app {
namespace {

engine::EngineSnapshot with_phone(std::optional<link::StreamFormat> format, std::string position = "back") {
    engine::EngineSnapshot snapshot;
    engine::SessionView session;
    link::Camera camera;
    camera.id = "cam";
    camera.position = std::move(position);
    session.capabilities.cameras = {camera};
    link::State state;
    state.camera = "cam";
    session.state = state;
    session.stream_format = std::move(format);
    snapshot.session = session;
    return snapshot;
}

link::StreamFormat format(std::uint32_t w, std::uint32_t h, std::uint32_t rotation = 0) {
    link::StreamFormat f;
    f.width = w;
    f.height = h;
    f.rotation = rotation;
    return f;
}

TEST(PreviewFit, EffectiveFitFollowsTheChoiceThenCameraThenAspect) {
    const struct {
        const char* title;
        PreviewFit choice;
        std::optional<engine::EngineSnapshot> snapshot;  // none: no session
        FitAxis expected;
    } cases[] = {
        {"no session, auto", PreviewFit::Auto, std::nullopt, FitAxis::Width},
        {"no session, fit height", PreviewFit::FitHeight, std::nullopt, FitAxis::Height},
        {"front camera beats a landscape stream", PreviewFit::Auto, with_phone(format(1920, 1080), "front"),
         FitAxis::Height},
        {"capital F is not front", PreviewFit::Auto, with_phone(format(1920, 1080), "Front"), FitAxis::Width},
        {"rotation 90 makes it portrait", PreviewFit::Auto, with_phone(format(1920, 1080, 90)), FitAxis::Height},
        {"rotation 270 too", PreviewFit::Auto, with_phone(format(1920, 1080, 270)), FitAxis::Height},
        {"rotation 180 keeps landscape", PreviewFit::Auto, with_phone(format(1920, 1080, 180)), FitAxis::Width},
        {"portrait stream", PreviewFit::Auto, with_phone(format(1080, 1920)), FitAxis::Height},
        {"no stream format yet", PreviewFit::Auto, with_phone(std::nullopt), FitAxis::Width},
        {"fit width wins over front", PreviewFit::FitWidth, with_phone(format(1080, 1920), "front"), FitAxis::Width},
        {"fit height on landscape", PreviewFit::FitHeight, with_phone(format(1920, 1080)), FitAxis::Height},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(effective_fit(c.choice, c.snapshot.value_or(engine::EngineSnapshot{})), c.expected);
    }
}

TEST(PreviewFit, LabelsSayAutoOnlyForTheAutomaticChoice) {
    EXPECT_EQ(fit_label(PreviewFit::Auto, FitAxis::Height), "Auto · Fit height");
    EXPECT_EQ(fit_label(PreviewFit::Auto, FitAxis::Width), "Auto · Fit width");
    EXPECT_EQ(fit_label(PreviewFit::FitHeight, FitAxis::Height), "Fit height");
    EXPECT_EQ(fit_label(PreviewFit::FitWidth, FitAxis::Width), "Fit width");
}

TEST(PreviewFit, StripReserveFollowsTheStripsTileArithmetic) {
    const struct {
        float width, reserve;
    } cases[] = {
        {1180, 116},  // side by side: tile 56, thumbnail 35 raised to 40
        {900, 240},   // stacked: tile 108, thumbnail round(67.5) = 68
        {1028, 116},  // exactly 1000 of content: side by side, smallest tile 44
        {1027, 242},  // one less: stacked, tile 129 capped at 112 -> thumbnail 70
        {300, 212},   // tiles never below 44 -> thumbnail 40
        {3000, 146},  // side by side, tile capped at 112: max(70 + 48, 82) + 28
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_FLOAT_EQ(strip_reserve(c.width), c.reserve);
    }
}

TEST(PreviewFit, VideoRectangleKeepsTheOutputAspectUnlessFramesFillTheBox) {
    const ImRect panel(ImVec2(16, 72), ImVec2(16 + 1180, 72 + 800));
    const struct {
        const char* title;
        ImRect panel;
        float lens;
        bool whole_box;
        ImRect expected;
    } cases[] = {
        // box 1180 x (800 - 60 - 116 - 12) = 612: narrower than 16:9 of 1180 (663.75): height-bound
        {"height-bound", panel, 60, false, ImRect(ImVec2(16 + (1180 - 1088) / 2.0f, 72), ImVec2(16 + 1180 - 46, 72 + 612))},
        {"whole box", panel, 60, true, ImRect(ImVec2(16, 72), ImVec2(16 + 1180, 72 + 612))},
        // without the lens row the box is 672, taller than 663.75: width-bound
        {"width-bound", panel, 0, false, ImRect(ImVec2(16, 72), ImVec2(16 + 1180, 72 + 663.75f))},
        // a very short panel keeps 120 points of video
        {"short window", ImRect(ImVec2(0, 0), ImVec2(1180, 100)), 0, true, ImRect(ImVec2(0, 0), ImVec2(1180, 120))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ImRect r = video_rect(c.panel, c.lens, strip_reserve(c.panel.GetWidth()), 16.0f / 9.0f, c.whole_box);
        EXPECT_NEAR(r.Min.x, c.expected.Min.x, 0.01);
        EXPECT_NEAR(r.Min.y, c.expected.Min.y, 0.01);
        EXPECT_NEAR(r.Max.x, c.expected.Max.x, 0.01);
        EXPECT_NEAR(r.Max.y, c.expected.Max.y, 0.01);
    }
}

TEST(PreviewFit, OutputAspectCountsAZeroHeightAsOne) {
    Settings s;
    s.width = 1280;
    s.height = 0;
    EXPECT_FLOAT_EQ(output_aspect(s), 1280);
}

TEST(PreviewFit, PortraitPictureInALandscapeOutputIsCutOutOfItsBorders) {
    const ImRect video(ImVec2(100, 50), ImVec2(1100, 650));  // 1000 x 600
    const float source = 1080.0f / 1920.0f, output = 1920.0f / 1080.0f;
    const PictureCrop crop = picture_crop(video, FitAxis::Height, source, output);
    EXPECT_NEAR(crop.uv0.x, 0.342, 0.001);
    EXPECT_NEAR(crop.uv1.x, 0.658, 0.001);
    EXPECT_FLOAT_EQ(crop.uv0.y, 0);
    EXPECT_FLOAT_EQ(crop.uv1.y, 1);
    // The full height, centred, narrower than the box: square corners.
    EXPECT_FLOAT_EQ(crop.image.GetHeight(), 600);
    EXPECT_NEAR(crop.image.GetWidth(), 337.5, 0.01);
    EXPECT_NEAR(crop.image.GetCenter().x, 600, 0.01);
    EXPECT_FLOAT_EQ(crop.rounding, 0);
}

TEST(PreviewFit, LandscapePictureFittingTheHeightOfATallerOutputCropsRows) {
    // A 4:3 output box with a 16:9 picture: the picture spans the width and
    // the output's top and bottom borders are cut off.
    const ImRect video(ImVec2(0, 0), ImVec2(400, 300));
    const PictureCrop crop = picture_crop(video, FitAxis::Height, 16.0f / 9.0f, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(crop.image.GetWidth(), 400);
    EXPECT_NEAR(crop.image.GetHeight(), 225, 0.01);
    EXPECT_NEAR(crop.uv0.y, 0.125, 0.001);
    EXPECT_NEAR(crop.uv1.y, 0.875, 0.001);
    EXPECT_FLOAT_EQ(crop.rounding, 14);  // as wide as the box: rounded
}

TEST(PreviewFit, FitWidthDrawsTheWholeTextureWithRoundCorners) {
    const ImRect video(ImVec2(0, 0), ImVec2(400, 225));
    const PictureCrop crop = picture_crop(video, FitAxis::Width, 0.5625f, 16.0f / 9.0f);
    EXPECT_EQ(crop.uv0.x, 0);
    EXPECT_EQ(crop.uv1.y, 1);
    EXPECT_EQ(crop.image.Max.x, 400);
    EXPECT_EQ(crop.rounding, 14);
}

}  // namespace
}  // namespace quorvel::app
