/*
 * Checks how effects are cleaned up before they are stored. BackgroundConfig::from_effects brings
 * a background into its allowed form, and write_effects turns a whole Effects value into JSON text
 * through a JsonWriter. Both have to cope with floats that are not finite. Look names are checked
 * as well, since they appear in that JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "storage/background_config.hpp"
#include "storage/effects_json.hpp"

namespace quorvel {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(BackgroundConfig, FromEffectsChecksEachCase) {
    const std::string longest(4096, 'a');
    // Blur strength is held within 0 to 1, and NaN, which has no nearest bound, becomes 0.6. An
    // image path is kept exactly, outer spaces included, but turns into Off when it is empty, only
    // blanks (Unicode ones too), holds a NUL, or passes 4096 bytes.
    const struct {
        Background in;
        Background out;
    } cases[] = {
        {Background::Off{}, Background::Off{}},
        {Background::Blur{1.5f}, Background::Blur{1.0f}},
        {Background::Blur{-0.2f}, Background::Blur{0.0f}},
        {Background::Blur{0.25f}, Background::Blur{0.25f}},
        {Background::Blur{nan}, Background::Blur{0.6f}},
        {Background::Blur{-inf}, Background::Blur{0.0f}},
        {Background::Image{"builtin:dusk"}, Background::Image{"builtin:dusk"}},
        {Background::Image{"  me.png "}, Background::Image{"  me.png "}},
        {Background::Image{longest}, Background::Image{longest}},
        {Background::Image{longest + "a"}, Background::Off{}},
        {Background::Image{""}, Background::Off{}},
        {Background::Image{" \t\u00a0\u3000 "}, Background::Off{}},
        {Background::Image{std::string("a\0b", 3)}, Background::Off{}},
    };
    for (const auto& c : cases) {
        const BackgroundConfig config = BackgroundConfig::from_effects(c.in);
        EXPECT_EQ(config.background(), c.out) << background_mode_name(c.in);
        // Cleaning a cleaned background must change nothing, so that repeated passes stay stable.
        EXPECT_EQ(BackgroundConfig::from_effects(config.background()), config);
    }
}

TEST(BackgroundConfig, TakesTheBackgroundOfEffects) {
    Effects effects;
    effects.background = Background::Blur{2.0f};
    ASSERT_NE(BackgroundConfig::from_effects(effects).blur(), nullptr);
    EXPECT_EQ(BackgroundConfig::from_effects(effects).blur()->strength, 1.0f);
}

TEST(Look, NamesRoundTripExactly) {
    for (Look look : all_looks) EXPECT_EQ(look_from_name(look_name(look)), look);
    EXPECT_EQ(look_name(Look::BlackWhite), "black_white");
    // Matching is case-sensitive, and an unknown name gives no look instead of a default.
    EXPECT_EQ(look_from_name("Warm"), std::nullopt);
}

std::string written(const Effects& effects) {
    JsonWriter w;
    write_effects(w, effects);
    return w.take();
}

TEST(EffectsJson, WritesAllSixKeysWithModeFirst) {
    Effects effects;
    effects.look = Look::BlackWhite;
    // 0.2f is not exactly 0.2; the text must hold the shortest digits that name the float, not
    // those of its widened double.
    effects.brightness = 0.2f;
    effects.contrast = -0.05f;
    effects.saturation = 1.0f;
    effects.temperature = -1.0f;
    // The path has single backslashes. JSON doubles each, and the C++ literal below doubles them
    // again, hence four.
    effects.background = Background::Image{"C:\\pics\\me.png"};
    EXPECT_EQ(written(effects),
              "{\n"
              "  \"look\": \"black_white\",\n"
              "  \"brightness\": 0.2,\n"
              "  \"contrast\": -0.05,\n"
              "  \"saturation\": 1.0,\n"
              "  \"temperature\": -1.0,\n"
              "  \"background\": {\n"
              "    \"mode\": \"image\",\n"
              "    \"path\": \"C:\\\\pics\\\\me.png\"\n"
              "  }\n"
              "}");
    EXPECT_NE(written(Effects{}).find("\"background\": {\n    \"mode\": \"off\"\n  }"), std::string::npos);
}

TEST(EffectsJson, NeverWritesNullForAFloat) {
    Effects effects;
    // A JsonWriter writes a float that is not finite as null, so write_effects has to replace it
    // first: NaN by 0.0 and the infinities by the ends of the range, 1.0 and -1.0.
    effects.brightness = nan;
    effects.contrast = inf;
    effects.saturation = -inf;
    effects.background = Background::Blur{nan};
    const std::string text = written(effects);
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"brightness\": 0.0,\n  \"contrast\": 1.0,\n  \"saturation\": -1.0,"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\"strength\": 0.6"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvel
