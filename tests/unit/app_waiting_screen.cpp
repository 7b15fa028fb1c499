// The waiting screen: which case it shows, its sizes at narrow and wide
// rectangles, and the pulse of its dot.

#include <gtest/gtest.h>

#include <cmath>

#include "panels/waiting_screen.hpp"

namespace quorvel::app {
namespace {

// A session comes first, then an attempt, then listed phones. The dot pulses only while the
// program waits for the user; once a connection is under way it does not.
TEST(WaitingScreen, TextsSayWhatTheProgramWaitsFor) {
    engine::EngineSnapshot idle;
    engine::EngineSnapshot listed = idle;
    // An entry with no details is enough, because only the presence of a listed phone matters.
    listed.phones.push_back({});
    // Copied from the listed case, so a phone is in the list while the attempt is under way and
    // the attempt has to win.
    engine::EngineSnapshot connecting = listed;
    connecting.connecting_to = "Pixel {0} %s";
    engine::EngineSnapshot session;
    session.session = engine::SessionView{};
    const struct {
        const char* title;
        engine::EngineSnapshot snapshot;
        WaitingTexts texts;
    } cases[] = {
        {"nobody", idle,
         {"Waiting for your phone", "Open Quorvel on your phone. Both devices need to be on the same Wi-Fi.", true}},
        {"phones listed", listed, {"Choose a phone", "Pick your phone from the menu at the top to start.", true}},
        {"connecting, the name as text", connecting, {"Connecting to Pixel {0} %s…", "This takes a second or two.", false}},
        {"a session with no phone listed", session, {"Starting video…", "The first picture is on its way.", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const WaitingTexts texts = waiting_texts(c.snapshot);
        EXPECT_EQ(texts.title, c.texts.title);
        EXPECT_EQ(texts.help, c.texts.help);
        EXPECT_EQ(texts.pulse, c.texts.pulse);
    }
}

// The expected scales agree with width / 640 held between 0.55 and 1: 480 gives 0.75, while 320
// gives 0.5 and is raised to 0.55. Logo, lift and drop are 84, 46 and 24 times the scale. The
// title would be 20 * 0.75 = 15 at 480 and is held at 16; the help text would be 10.5 and is held
// at 11.9. The wrap width is the width less 40, but at least 120.
TEST(WaitingScreen, SizesScaleWithTheWidthWithinTheirFloors) {
    const struct {
        float width;
        WaitingSizes sizes;
    } cases[] = {
        {320, {0.55f, 46.2f, 25.3f, 16, 11.9f, 280, 13.2f}},
        {1280, {1, 84, 46, 20, 14, 1240, 24}},
        {480, {0.75f, 63, 34.5f, 16, 11.9f, 440, 18}},  // between the floors: title and help keep theirs
        {100, {0.55f, 46.2f, 25.3f, 16, 11.9f, 120, 13.2f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const WaitingSizes s = waiting_sizes(c.width);
        EXPECT_NEAR(s.scale, c.sizes.scale, 1e-5);
        EXPECT_NEAR(s.logo, c.sizes.logo, 1e-4);
        EXPECT_NEAR(s.logo_lift, c.sizes.logo_lift, 1e-4);
        EXPECT_NEAR(s.title_size, c.sizes.title_size, 1e-4);
        EXPECT_NEAR(s.help_size, c.sizes.help_size, 1e-4);
        EXPECT_NEAR(s.wrap_width, c.sizes.wrap_width, 1e-4);
        EXPECT_NEAR(s.title_drop, c.sizes.title_drop, 1e-4);
    }
}

// The values follow 0.45 + 0.45 * sin(2.4 t), never below 0.15. One cycle lasts about 2.6 seconds.
TEST(WaitingScreen, PulseStartsHalfwayAndRestsAtItsFloor) {
    EXPECT_NEAR(pulse_alpha(0), 0.45, 1e-6);
    // The accent colour is dimmed by the pulse: 255 * 0.45 = 114.75 rounds to 115, and 200 * 0.45
    // = 90.
    EXPECT_EQ(pulse_colour(0), (Rgba{115, 90, 0, 115}));
    EXPECT_NEAR(pulse_alpha(-5), 0.45, 1e-6);  // a clock that went backwards counts as 0
    // The peak, a quarter of the 2π / 2.4 cycle in.
    const double cycle = 2 * M_PI / 2.4;
    EXPECT_NEAR(pulse_alpha(cycle / 4), 0.9, 1e-6);
    // The floor holds while the sine is below -2/3.
    const double floor_start = (M_PI + std::asin(2.0 / 3.0)) / 2.4;
    // The sine drops below -2/3 at about 1.61 seconds, where 0.45 - 0.45 * 2/3 = 0.15. Samples
    // just after and just before that moment show the floor beginning there.
    EXPECT_NEAR(pulse_alpha(floor_start + 0.01), 0.15, 1e-6);
    EXPECT_NEAR(pulse_alpha(3 * cycle / 4), 0.15, 1e-6);
    EXPECT_EQ(pulse_colour(3 * cycle / 4), (Rgba{38, 30, 0, 38}));
    EXPECT_GT(pulse_alpha(floor_start - 0.05), 0.15);
}

}  // namespace
}  // namespace quorvel::app
