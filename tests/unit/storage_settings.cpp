/*
 * Feeds JSON text to parse_settings and compares the result with Settings values built in code,
 * then checks serialize_settings against stored files and by reading its output back. The reader
 * has three answers to bad input: refuse the whole text, put one part back to its defaults, or
 * pull a number to its limit. Each table below pins down which input gets which answer. Expected
 * values start from a default Settings, so a changed default shifts many expectations at once, and
 * the golden files with them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "core/files.hpp"
#include "storage/settings.hpp"

namespace quorvel {
namespace {

// NaN compares unequal even to itself, so it serves here only as input to the writer. An expected
// value holding it could never match.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// nested(3) gives "[[[]]]". Placed inside one object, 126 levels are read and 127 are refused,
// which fixes the depth limit of the reader from both sides.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Applies the change to a default Settings, so an expectation names only the fields that differ
// and also asserts that the others kept their defaults.
Settings with(const std::function<void(Settings&)>& change) {
    Settings s;
    change(s);
    return s;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a string. A missing fixture is reported here and then also fails the
// caller's comparison.
std::string fixture(const char* name) {
    auto text = read_file(std::string(QUORVEL_FIXTURES_DIR) + "/settings/" + name);
    EXPECT_TRUE(text.has_value()) << name;
    return text.value_or("");
}

TEST(SettingsReader, RefusesTheWholeFile) {
    // Wrong kinds at the root refuse everything: width takes only an unsigned 32-bit integer, so
    // 1280.0 and 1e3 fail although they are whole numbers, and 4294967296 is one past the largest.
    // A syntax error refuses the text even inside a key that would be skipped or a part that is
    // read leniently, such as effects or scenes.
    const std::string cases[] = {
        "",
        " \n\t\r ",
        "\xEF\xBB\xBF{}",
        "{} {}",
        "{}x",
        "{\"width\": 1280.0}",
        "{\"width\": 1e3}",
        "{\"width\": -1}",
        "{\"width\": \"1280\"}",
        "{\"width\": null}",
        "{\"width\": 4294967296}",
        "{\"fps\": 30, \"fps\": 60}",
        "{\"device\": null}",
        "{\"hw_decode\": 1}",
        "{\"mic_gain_db\": null}",
        "{\"last_phone\": 5}",
        "{\"capture_format\": \"MP4\"}",
        "{\"capture_format\": {\"mkv\": null, \"mp4\": null}}",
        "[1,2,3,4,\"d\",true,null,null,true,false,{},null,\"mp4\",[],true,0.0,1]",
        "5",
        "\"settings\"",
        "{\"unknown\": [1, }",
        "{\"effects\": {\"look\": }}",
        "{\"scenes\": [{\"name\": \"a\",]}",
        "{\"x\": " + nested(127) + "}",
        "{\"last_phone\": \"\xff\"}",
        "{\"width\": 1280",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_settings(text).has_value()) << text;
}

// Settings may be an object or an array of values in field order, and an array may stop early:
// [1280, 720] sets the width and height and leaves the rest at their defaults. Keys match by exact
// case, so "Width" counts as unknown and is skipped along with its value.
TEST(SettingsReader, ReadsBothFormsAndSkipsWhatItDoesNotKnow) {
    // The expected result for brightness 3 and contrast -7, which end at the limits 1 and -1
    // instead of being rejected.
    Effects clamped;
    clamped.brightness = 1.0f;
    clamped.contrast = -1.0f;
    // A number of the right kind but out of range does not refuse the text, unlike a wrong kind:
    // 4294967295 still fits 32 bits and gives the default height, while 4294967296 fails the whole
    // read. The accepted edges are a width of 2, a height of 7680 and rates of 1 and 240.
    const struct {
        std::string text;
        Settings expected;
    } cases[] = {
        {"{}", Settings{}},
        {"[]", Settings{}},
        {"{\"width\": 1280, \"height\": 720}", with([](Settings& s) { s.width = 1280, s.height = 720; })},
        {"[1280, 720]", with([](Settings& s) { s.width = 1280, s.height = 720; })},
        {"{\"Width\": 640, \"other\": {\"deep\": [1, {\"x\": null}]}, \"fps\": 25}",
         with([](Settings& s) { s.fps = 25; })},
        {"{\"last_phone\": null, \"last_phone_id\": \"a1\", \"captures_dir\": \"  \"}",
         with([](Settings& s) { s.last_phone_id = "a1", s.captures_dir = "  "; })},
        {"{\"mic_gain_db\": 3}", with([](Settings& s) { s.mic_gain_db = 3.0f; })},
        {"{\"mic_gain_db\": -2.5e0}", with([](Settings& s) { s.mic_gain_db = -2.5f; })},
        {"{\"capture_format\": {\"mkv\": null}}", with([](Settings& s) { s.capture_format = CaptureFormat::Mkv; })},
        {"{\"effects\": 5, \"width\": 1280}", with([](Settings& s) { s.width = 1280; })},
        {"{\"effects\": {\"brightness\": 3, \"contrast\": -7}}", with([&](Settings& s) { s.effects = clamped; })},
        {"{\"effects\": {\"look\": \"warm\", \"brightness\": \"0.5\"}, \"onboarded\": true}",
         with([](Settings& s) { s.onboarded = true; })},
        {"{\"scenes\": \"x\", \"width\": 1280}", with([](Settings& s) { s.width = 1280; })},
        {"{\"x\": " + nested(126) + "}", Settings{}},
        {"{\"hw_decode\": true}\n\n \t\r", with([](Settings& s) { s.hw_decode = true; })},
        // An output the program cannot build keeps its default size or rate.
        {"{\"width\": 1, \"height\": 7681, \"fps\": 0}", Settings{}},
        {"{\"width\": 0, \"height\": 4294967295, \"fps\": 241}", Settings{}},
        {"{\"width\": 2, \"height\": 7680, \"fps\": 240}",
         with([](Settings& s) { s.width = 2, s.height = 7680, s.fps = 240; })},
        {"[640, 480, 1]", with([](Settings& s) { s.width = 640, s.height = 480, s.fps = 1; })},
    };
    for (const auto& c : cases) {
        auto read = parse_settings(c.text);
        // ASSERT stops the test before the result is dereferenced below. The streamed error text
        // is evaluated only on failure, so calling error() here does not touch a successful
        // result.
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().full();
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(SettingsReader, NamesTheDuplicateField) {
    auto read = parse_settings("{\"fps\": 30, \"fps\": 60}");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "duplicate field `fps`");
}

// Inside effects the reader is more forgiving than at the root: a bad value costs at most the
// effects, and a repeated look or brightness takes the last value, where a repeated root key
// refuses the text.
TEST(SettingsReader, ReadsEffectsAndBackgroundsLeniently) {
    // Wraps the fragment as the root's effects value. A refused text would turn into default
    // Effects through value_or and look like a pass in many rows, so the EXPECT_TRUE is what tells
    // the two apart.
    const auto root_effects = [](const std::string& effects) {
        auto read = parse_settings("{\"effects\": " + effects + "}");
        EXPECT_TRUE(read.has_value()) << effects;
        return read.value_or(Settings{}).effects;
    };
    // Strength is limited to the range 0 to 1, so the table expects blur(1.0f) for 1.5 and
    // blur(0.0f) for -0.2.
    const auto blur = [](float strength) {
        Effects e;
        e.background = Background::Blur{strength};
        return e;
    };
    const auto image = [](std::string path) {
        Effects e;
        e.background = Background::Image{std::move(path)};
        return e;
    };
    Effects warm;
    warm.look = Look::Warm;
    // Matches both ["vivid", 0.5], which shows that look and brightness come first in the array
    // form, and the object with repeated keys, where the later "vivid" and 0.5 win.
    Effects vivid_bright = warm;
    vivid_bright.look = Look::Vivid;
    vivid_bright.brightness = 0.5f;
    // 4096 bytes is the longest image path accepted. The table adds one more 'p' to show that 4097
    // bytes fall back to the default effects.
    const std::string longest(4096, 'p');
    // An unknown look name loses only the look: "sepia" with brightness 0.5 keeps the brightness.
    // A look of the wrong shape, such as an object with two keys, loses the brightness too. The
    // temperature 1e39 exceeds the float maximum of about 3.4e38 and still ends at 1.0.
    const struct {
        std::string effects;
        Effects expected;
    } cases[] = {
        {"{\"background\": {\"mode\": \"blur\", \"strength\": 1.5}}", blur(1.0f)},
        {"{\"background\": {\"mode\": \"blur\", \"strength\": -0.2}}", blur(0.0f)},
        {"{\"background\": {\"mode\": \"blur\", \"strength\": 1}}", blur(1.0f)},
        {"{\"background\": [\"blur\", 0.25]}", blur(0.25f)},
        {"{\"background\": [\"blur\", 0.25, 1]}", Effects{}},
        {"{\"background\": {\"mode\": \"blur\"}}", Effects{}},
        {"{\"background\": {\"mode\": \"blur\", \"strength\": null}}", Effects{}},
        {"{\"background\": {\"mode\": \"Blur\", \"strength\": 0.5}}", Effects{}},
        {"{\"background\": {\"strength\": 0.5}}", Effects{}},
        {"{\"background\": \"blur\"}", Effects{}},
        {"{\"background\": {\"mode\": \"off\", \"strength\": 0.5}}", Effects{}},
        {"{\"background\": {\"mode\": \"image\", \"path\": \"  me.png \"}}", image("  me.png ")},
        {"{\"background\": {\"mode\": \"image\", \"path\": \"" + longest + "\"}}", image(longest)},
        {"{\"background\": {\"mode\": \"image\", \"path\": \"" + longest + "p\"}}", Effects{}},
        {"{\"background\": {\"mode\": \"image\", \"path\": \"   \"}}", Effects{}},
        {"{\"background\": {\"mode\": \"image\", \"path\": \"a\\u0000b\"}}", Effects{}},
        {"{\"background\": {\"mode\": \"blur\", \"strength\": 0.1, \"mode\": \"off\"}}", Effects{}},
        {"{\"look\": \"warm\"}", warm},
        {"{\"look\": {\"warm\": null}}", warm},
        {"{\"look\": \"Warm\"}", Effects{}},
        {"{\"look\": \"sepia\", \"brightness\": 0.5}", with([](Settings& s) { s.effects.brightness = 0.5f; }).effects},
        {"{\"look\": {\"warm\": null, \"cool\": null}, \"brightness\": 0.5}", Effects{}},
        {"{\"look\": {\"warm\": 1}}", Effects{}},
        {"{\"look\": 3}", Effects{}},
        {"[\"vivid\", 0.5]", vivid_bright},
        {"[\"vivid\", 0.5, 0, 0, 0, {\"mode\": \"off\"}, 1]", Effects{}},
        {"{\"look\": \"warm\", \"look\": \"vivid\", \"brightness\": 2.5, \"brightness\": 0.5}", vivid_bright},
        {"{\"brightness\": null}", Effects{}},
        {"{\"temperature\": 1e39}", with([](Settings& s) { s.effects.temperature = 1.0f; }).effects},
    };
    for (const auto& c : cases) EXPECT_EQ(root_effects(c.effects), c.expected) << c.effects;
}

// One unreadable scene replaces the entire list with default_scenes(), not just its own slot.
// Out-of-range effects are limited as usual and do not cause the fallback.
TEST(SettingsReader, ReadsSceneSlotsOrFallsBackAsAWhole) {
    const SceneSlots defaults = default_scenes();
    // Four slots without a scene. This is what "[]" reads as, and it differs from the defaults
    // that null or an object gives.
    const SceneSlots empty(4);
    Scene named_only;
    named_only.name = "Only name";
    Scene zoomed;
    zoomed.zoom = 2.0;
    zoomed.fps = 60;
    Scene clamped;
    clamped.effects.brightness = 1.0f;
    clamped.effects.temperature = -1.0f;
    const auto first = [](Scene scene) { return SceneSlots{std::move(scene), std::nullopt, std::nullopt, std::nullopt}; };
    // The expected result of a list with five entries: the fifth is dropped, the null keeps its
    // place as an empty slot, and the array form ["Only name"] fills just the name.
    SceneSlots five = {Scene{}, std::nullopt, named_only, zoomed};
    const struct {
        std::string scenes;
        SceneSlots expected;
    } cases[] = {
        {"null", defaults},
        {"{}", defaults},
        {"\"scenes\"", defaults},
        {"[]", empty},
        {"[{}]", first(Scene{})},
        {"[[\"Only name\"]]", first(named_only)},
        {"[{}, null, [\"Only name\"], {\"zoom\": 2, \"fps\": 60}, {\"name\": \"fifth\"}]", five},
        {"[{\"fps\": 30, \"fps\": 60, \"zoom\": 2, \"colour\": \"red\"}]", first(zoomed)},
        {"[{\"effects\": {\"brightness\": 4, \"temperature\": -3}}]", first(clamped)},
        {"[{\"width\": \"1920\"}]", defaults},
        {"[{\"bitrate\": -1}]", defaults},
        {"[{\"name\": null}]", defaults},
        {"[[\"a\",\"b\",\"c\",1,2,3,\"d\",4,1.0,false,false,true,{},\"extra\"]]", defaults},
        {"[5, null]", defaults},
        {"[{\"effects\": 5}]", defaults},
        {"[{\"effects\": {\"look\": [\"warm\"]}}]", defaults},
    };
    for (const auto& c : cases) {
        // The width comes after the scenes, so checking it below shows that reading carried on
        // past a scene list that was rejected.
        auto read = parse_settings("{\"scenes\": " + c.scenes + ", \"width\": 1280}");
        ASSERT_TRUE(read.has_value()) << c.scenes;
        EXPECT_EQ(read->scenes, c.expected) << c.scenes;
        EXPECT_EQ(read->width, 1280u) << c.scenes;
    }
}

// Its output must equal scenes-and-effects.json byte for byte, so a change here needs the same
// change in that fixture. The strings hold quotes, a backslash, a tab, a newline and a non-ASCII
// letter to exercise escaping.
Settings rich_settings() {
    Settings s;
    s.width = 1280, s.height = 720, s.fps = 60, s.hw_decode = true, s.device = "/dev/video2";
    s.auto_connect = false, s.last_phone = "Zoë's \"Pixel\"\\", s.close_to_tray = false, s.onboarded = true;
    s.effects.look = Look::Fade;
    s.effects.brightness = 0.1f, s.effects.contrast = -1.0f, s.effects.saturation = 0.333f;
    s.effects.temperature = 1e-7f;
    s.effects.background = Background::Blur{0.75f};
    s.captures_dir = "/home/me/Clips\ttabs";
    s.capture_format = CaptureFormat::Mkv;
    Scene desk;
    desk.name = "Desk\n", desk.position = "front", desk.lens = "ultra_wide", desk.codec = "h265";
    // The bitrate is the largest 64-bit unsigned value. A double cannot hold it exactly, so it
    // would come back altered if the number passed through one.
    desk.width = 3840, desk.height = 2160, desk.fps = 24, desk.bitrate = 18446744073709551615u, desk.zoom = 2.5;
    desk.mirror = true, desk.torch = true, desk.stabilization = false;
    desk.effects.look = Look::BlackWhite;
    desk.effects.background = Background::Image{"builtin:ocean"};
    Scene plain;
    plain.zoom = 1e16;
    // Empty slots before and between the scenes show that each scene comes back in its own
    // position.
    s.scenes = {std::nullopt, desk, std::nullopt, plain};
    s.mic_auto = false, s.mic_gain_db = 12.0f;
    return s;
}

// Equality with the file fixes the exact format, and reading the text back shows that no field is
// lost. A field missing from both the writer and the fixture would be caught only by the second
// check.
TEST(SettingsWriter, MatchesTheGoldenFilesAndReadsBack) {
    const struct {
        const char* file;
        Settings settings;
    } cases[] = {
        {"default.json", Settings{}},
        {"scenes-and-effects.json", rich_settings()},
    };
    for (const auto& c : cases) {
        const std::string text = serialize_settings(c.settings);
        EXPECT_EQ(text, fixture(c.file)) << c.file;
        auto back = parse_settings(text);
        ASSERT_TRUE(back.has_value()) << c.file;
        EXPECT_EQ(*back, c.settings) << c.file;
    }
}

TEST(SettingsWriter, WritesEmptyListsAndReadsDefaultScenesBack) {
    Settings s;
    s.scenes.clear();
    // An empty list is written on one line. Reading that text back would give four empty slots, as
    // "[]" does above, and not a list of length zero.
    EXPECT_NE(serialize_settings(s).find("\"scenes\": [],\n"), std::string::npos);

    auto back = parse_settings(serialize_settings(Settings{}));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->scenes.size(), 4u);
    ASSERT_TRUE(back->scenes[1].has_value());
    EXPECT_EQ(back->scenes[1]->name, "Streaming");
    EXPECT_EQ(back->scenes[1]->effects.look, Look::Vivid);
    EXPECT_EQ(back->scenes[1]->bitrate, 12000000u);
    EXPECT_EQ(back->scenes[1]->fps, 60u);
    EXPECT_FALSE(back->scenes[3].has_value());
}

// JSON has no notation for NaN or infinity, so the writer must substitute something its reader
// accepts. The text has to parse, and the fields that were sound must survive.
TEST(SettingsWriter, NeverWritesWhatItsReaderRefuses) {
    Settings s = rich_settings();
    s.mic_gain_db = std::numeric_limits<float>::infinity();
    s.effects.brightness = nan;
    s.effects.background = Background::Blur{nan};
    s.scenes[1]->zoom = std::numeric_limits<double>::quiet_NaN();
    s.scenes[1]->effects.contrast = -std::numeric_limits<float>::infinity();
    s.captures_dir = "/media/caf\xe9";  // a Linux path need not be UTF-8

    const std::string text = serialize_settings(s);
    auto back = parse_settings(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->mic_gain_db, 0.0f);
    // The lone byte e9 is not valid UTF-8 and becomes the replacement character U+FFFD. The path
    // is altered by this, which is why save_settings refuses such a path instead of writing it.
    EXPECT_EQ(back->captures_dir, "/media/caf\uFFFD");
    EXPECT_EQ(back->effects.brightness, 0.0f);
    EXPECT_EQ(back->effects.background, Background(Background::Blur{0.6f}));
    ASSERT_TRUE(back->scenes[1].has_value());
    // Had the NaN zoom made the scene unreadable, all slots would have become the defaults and
    // this name would be "Streaming".
    EXPECT_EQ(back->scenes[1]->name, "Desk\n");
    EXPECT_EQ(back->scenes[1]->zoom, 1.0);
    // Negative infinity ends at the lower limit, whereas the NaN brightness above became 0.
    EXPECT_EQ(back->scenes[1]->effects.contrast, -1.0f);
}

}  // namespace
}  // namespace quorvel
