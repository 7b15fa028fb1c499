// Links painted as QR codes: the painted grid read back from the draw list
// is the encoder's symbol, placed in its quiet zone; the cache encodes each
// link once, keeps four and lets the oldest go first.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/pairing_link.hpp"
#include "engine_fakes.hpp"
#include "gui_driver.hpp"
#include "screens/qr_painter.hpp"
#include "theme/accessibility.hpp"
#include "theme/palette.hpp"

namespace quorvel::app {
namespace {

using testing::GuiDriver;

std::string test_link(std::string_view name) {
    link::PairingSecret secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0x31 * i + 7);
    return engine::pairing_link(testing::fingerprint_of(0xC0), secret, name);
}

// Draws the link in a padding-free window at the origin; returns where the square began.
ImVec2 draw_in_window(GuiDriver& gui, QrCache& cache, const std::string& link, float size) {
    ImVec2 origin;
    gui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(20, 30));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("qr", nullptr, ImGuiWindowFlags_NoDecoration);
        origin = ImGui::GetCursorScreenPos();
        draw_qr(cache, link, size);
        ImGui::End();
        ImGui::PopStyleVar();
    });
    return origin;
}

struct Rect {
    ImVec2 min, max;
};

// Every rectangle of the last frame in exactly `colour`, in drawing order.
std::vector<Rect> rectangles_in(const GuiDriver& gui, ImU32 colour) {
    std::vector<ImDrawVert> vertices;
    const ImDrawData& data = gui.draw_data();
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawVert& v : data.CmdLists[l]->VtxBuffer)
            if (v.col == colour) vertices.push_back(v);
    EXPECT_EQ(vertices.size() % 4, 0u);
    std::vector<Rect> rects;
    for (std::size_t i = 0; i + 3 < vertices.size(); i += 4) rects.push_back({vertices[i].pos, vertices[i + 2].pos});
    return rects;
}

TEST(QrPainter, ThePaintedModulesAreTheEncodersSymbolInItsQuietZone) {
    const struct {
        std::string link;
        float size;
    } cases[] = {
        {test_link("My PC"), 196.0f},
        {test_link("My PC"), 176.0f},
        {test_link(std::string(63, 'W')), 196.0f},  // the longest name: a larger version
        {"0123456789", 100.0f},
    };
    const ImU32 dark = to_imgui(rgb(11, 11, 12));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link + " at " + std::to_string(c.size));
        GuiDriver gui;
        QrCache cache;
        RecordingSink sink;
        ImVec2 origin;
        {
            ScopedAccessibilitySink installed(sink);
            origin = draw_in_window(gui, cache, c.link, c.size);
        }
        // It tells assistive tools what it is, and nothing of the link.
        ASSERT_EQ(sink.descriptions.size(), 1u);
        EXPECT_EQ(sink.descriptions[0].label, "QR code");
        EXPECT_EQ(sink.descriptions[0].role, Role::Image);
        const auto expected = platform::encode_qr(c.link);
        ASSERT_TRUE(expected);
        const int w = expected->width;
        const float m = c.size / static_cast<float>(w + 5);

        // The white rounded square covers the area before any module.
        EXPECT_GT(gui.vertices_with_colour(to_imgui(rgb(255, 255, 255)),
                                           ImRect(origin, ImVec2(origin.x + c.size, origin.y + c.size))),
                  0u);

        const auto rects = rectangles_in(gui, dark);
        platform::QrGrid painted{w, std::vector<bool>(static_cast<std::size_t>(w) * w, false)};
        for (const Rect& r : rects) {
            const float fc = (r.min.x - origin.x) / m - 2.5f;
            const float fr = (r.min.y - origin.y) / m - 2.5f;
            const int col = static_cast<int>(std::lround(fc));
            const int row = static_cast<int>(std::lround(fr));
            ASSERT_NEAR(fc, col, 1e-3);
            ASSERT_NEAR(fr, row, 1e-3);
            ASSERT_TRUE(row >= 0 && row < w && col >= 0 && col < w) << row << "," << col;
            EXPECT_NEAR(r.max.x - r.min.x, m + 0.6f, 1e-3);
            EXPECT_NEAR(r.max.y - r.min.y, m + 0.6f, 1e-3);
            const std::size_t index = static_cast<std::size_t>(row) * w + col;
            EXPECT_FALSE(painted.dark[index]) << "painted twice: " << row << "," << col;
            painted.dark[index] = true;
        }
        // Read back, the grid is the encoder's, module for module (the
        // encoder's symbol decodes to the link).
        EXPECT_EQ(painted.dark, expected->dark);

        // The finder patterns' outer corners: 2.5 m inside the square at the
        // top left; a last-row or last-column module ends 2.5 m - 0.6 short of the edge.
        float right = 0, bottom = 0;
        for (const Rect& r : rects) {
            right = std::max(right, r.max.x);
            bottom = std::max(bottom, r.max.y);
        }
        ASSERT_FALSE(rects.empty());
        EXPECT_NEAR(rects.front().min.x - origin.x, 2.5f * m, 1e-3);
        EXPECT_NEAR(rects.front().min.y - origin.y, 2.5f * m, 1e-3);
        EXPECT_NEAR(origin.x + c.size - right, 2.5f * m - 0.6f, 1e-3);
        EXPECT_NEAR(origin.y + c.size - bottom, 2.5f * m - 0.6f, 1e-3);
    }
}

struct CountingEncoder {
    std::vector<std::string> calls;
    QrCache::Encoder encoder() {
        return [this](std::string_view text) {
            calls.emplace_back(text);
            return platform::encode_qr(text);
        };
    }
};

TEST(QrPainter, ALinkIsEncodedOnceWhateverTheFramesAndSizes) {
    GuiDriver gui;
    CountingEncoder counting;
    QrCache cache(counting.encoder());
    const std::string link = test_link("My PC");
    for (int frame = 0; frame < 5; ++frame) draw_in_window(gui, cache, link, 196.0f);
    draw_in_window(gui, cache, link, 176.0f);
    EXPECT_EQ(counting.calls, std::vector<std::string>{link});
    // The later frames still paint the whole symbol.
    const auto expected = platform::encode_qr(link);
    const auto dark = static_cast<std::size_t>(std::count(expected->dark.begin(), expected->dark.end(), true));
    EXPECT_EQ(rectangles_in(gui, to_imgui(rgb(11, 11, 12))).size(), dark);
}

TEST(QrPainter, TheCacheKeepsFourAndTheOldestLeavesFirstEvenWhenUsed) {
    CountingEncoder counting;
    QrCache cache(counting.encoder());
    std::vector<std::string> links;
    for (int i = 0; i < 6; ++i) links.push_back(test_link("PC " + std::to_string(i)));

    for (int i = 0; i < 5; ++i) (void)cache.modules(links[i]);
    EXPECT_EQ(cache.size(), 4u);
    EXPECT_FALSE(cache.holds(links[0]));
    for (int i = 1; i < 5; ++i) EXPECT_TRUE(cache.holds(links[i])) << i;

    // A hit on the oldest does not protect it: the next new link removes it.
    (void)cache.modules(links[1]);
    EXPECT_EQ(counting.calls.size(), 5u);
    (void)cache.modules(links[5]);
    EXPECT_FALSE(cache.holds(links[1]));
    EXPECT_TRUE(cache.holds(links[2]));

    // The first link comes back as a new entry, encoded again, and pushes out the next oldest.
    (void)cache.modules(links[0]);
    EXPECT_EQ(counting.calls.size(), 7u);
    EXPECT_EQ(counting.calls.back(), links[0]);
    EXPECT_FALSE(cache.holds(links[2]));
    EXPECT_EQ(cache.size(), 4u);
}

TEST(QrPainter, AnEncoderRefusalIsABrokenRuleAndCachesNothing) {
    QrCache cache;
    try {
        (void)cache.modules(std::string(3000, 'x'));
        FAIL() << "a text beyond any version was encoded";
    } catch (const InvariantBroken& broken) {
        EXPECT_STREQ(broken.what(), "the link fits in a QR code");
    }
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.modules("after").width, 21);  // the lock was not left poisoned
}

}  // namespace
}  // namespace quorvel::app
