#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "media/effects/looks.hpp"
#include "media/video/yuy2_nv12.hpp"

namespace quorvel::media {
namespace {

Effects look_with(Look look, float brightness = 0, float contrast = 0, float saturation = 0, float temperature = 0) {
    Effects effects;
    effects.look = look;
    effects.brightness = brightness;
    effects.contrast = contrast;
    effects.saturation = saturation;
    effects.temperature = temperature;
    return effects;
}

enum class Table { Y, U, V };

struct Entry {
    const char* what;
    Effects effects;
    Table table;
    int index;
    int value;
};

TEST(LookTables, EntriesFollowTheLookAndAdjustments) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Entry entries[] = {
        {"black_white", look_with(Look::BlackWhite), Table::Y, 64, 58},
        {"black_white", look_with(Look::BlackWhite), Table::Y, 200, 207},
        {"black_white ignores saturation", look_with(Look::BlackWhite, 0, 0, 1, 1), Table::U, 0, 128},
        {"warm", look_with(Look::Warm), Table::Y, 0, 16},
        {"warm", look_with(Look::Warm), Table::Y, 100, 100},
        {"warm", look_with(Look::Warm), Table::Y, 255, 235},
        {"warm", look_with(Look::Warm), Table::U, 128, 123},
        {"warm", look_with(Look::Warm), Table::V, 128, 133},
        {"warm", look_with(Look::Warm), Table::U, 0, 16},
        {"warm", look_with(Look::Warm), Table::V, 255, 240},
        {"fade", look_with(Look::Fade), Table::Y, 0, 34},
        {"fade", look_with(Look::Fade), Table::Y, 255, 225},
        {"fade", look_with(Look::Fade), Table::U, 0, 38},
        {"fade", look_with(Look::Fade), Table::U, 255, 217},
        {"studio", look_with(Look::Studio), Table::Y, 128, 130},
        {"contrast -1 rounds 125.5 up", look_with(Look::None, 0, -1), Table::Y, 0, 126},
        {"contrast -1 rounds 125.5 up", look_with(Look::None, 0, -1), Table::Y, 255, 126},
        {"contrast +0.5", look_with(Look::None, 0, 0.5f), Table::Y, 125, 125},
        {"contrast +0.5", look_with(Look::None, 0, 0.5f), Table::Y, 126, 126},
        {"contrast +0.5", look_with(Look::None, 0, 0.5f), Table::Y, 100, 87},
        {"brightness +1", look_with(Look::None, 1), Table::Y, 0, 40},
        {"brightness +1", look_with(Look::None, 1), Table::Y, 150, 190},
        {"brightness +1", look_with(Look::None, 1), Table::Y, 200, 235},
        {"saturation -1", look_with(Look::None, 0, 0, -1), Table::U, 20, 128},
        {"saturation -1", look_with(Look::None, 0, 0, -1), Table::V, 250, 128},
        {"saturation -1 still confines luma", look_with(Look::None, 0, 0, -1), Table::Y, 255, 235},
        {"temperature +1", look_with(Look::None, 0, 0, 0, 1), Table::U, 128, 114},
        {"temperature +1", look_with(Look::None, 0, 0, 0, 1), Table::V, 128, 142},
        {"brightness 2 acts as 1", look_with(Look::None, 2), Table::Y, 0, 40},
        {"contrast -7 acts as -1", look_with(Look::None, 0, -7), Table::Y, 20, 126},
        {"NaN acts as 0", look_with(Look::None, 1, nan), Table::Y, 0, 40},
    };
    for (const Entry& e : entries) {
        LookTables tables = build_look_tables(e.effects);
        const auto& table = e.table == Table::Y ? tables.y_table : e.table == Table::U ? tables.u_table : tables.v_table;
        EXPECT_EQ(table[e.index], e.value) << e.what << " [" << e.index << "]";
        EXPECT_FALSE(tables.identity) << e.what;
    }
}

TEST(LookTables, WholeTablesOfTheSimpleCases) {
    LookTables grey = build_look_tables(look_with(Look::BlackWhite));
    LookTables bright = build_look_tables(look_with(Look::None, 1));
    LookTables warm = build_look_tables(look_with(Look::Warm));
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(grey.u_table[i], 128);
        EXPECT_EQ(grey.v_table[i], 128);
        EXPECT_EQ(bright.y_table[i], std::clamp(i + 40, 16, 235)) << i;
        EXPECT_EQ(warm.y_table[i], std::clamp(i, 16, 235)) << i;
    }
}

TEST(LookTables, NeutralEffectsAreTheIdentity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Effects cases[] = {
        look_with(Look::None),
        look_with(Look::Cool, 0, 0, 0, 0.35f),  // -0.35 + 0.35 is exactly 0
        look_with(Look::None, nan),
        look_with(Look::None, -0.0f, -0.0f, -0.0f, -0.0f),
    };
    for (const Effects& effects : cases) {
        LookTables tables = build_look_tables(effects);
        EXPECT_TRUE(tables.identity);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(tables.y_table[i], i);
            ASSERT_EQ(tables.u_table[i], i);
            ASSERT_EQ(tables.v_table[i], i);
        }
    }
}

TEST(LookTables, CarryTheValidatedBackground) {
    Effects effects = look_with(Look::None);
    effects.background = Background::Blur{3.0f};
    LookTables tables = build_look_tables(effects);
    ASSERT_NE(tables.background.blur(), nullptr);
    EXPECT_EQ(tables.background.blur()->strength, 1.0f);
    EXPECT_TRUE(tables.identity);  // the background alone does not touch the tables
}

TEST(LookPass, MapsEveryWholeGroupThroughItsTables) {
    LookTables tables = build_look_tables(look_with(Look::Warm));
    std::vector<std::uint8_t> frame{0, 128, 255, 255, 100, 128, 100, 128, 7, 7};
    apply_look(tables, frame);
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{16, 123, 235, 240, 100, 123, 100, 133, 7, 7}));

    LookTables identity = build_look_tables(look_with(Look::None));
    std::vector<std::uint8_t> untouched{0, 1, 2, 255};
    apply_look(identity, untouched);
    EXPECT_EQ(untouched, (std::vector<std::uint8_t>{0, 1, 2, 255}));
}

// Every look with random adjustments, the extremes, settings whose tables
// float rounding keeps off a line at a few and at many entries, each also
// prepared ahead (one then changed), and tables of any shape (random bytes).
std::vector<LookTables> tables_of_every_kind(std::uint32_t& state) {
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    auto unit = [&] { return static_cast<float>(next() >> 8) / float(1 << 23) - 1.0f; };
    std::vector<LookTables> all;
    for (Look look : {Look::None, Look::Warm, Look::Cool, Look::BlackWhite, Look::Vivid, Look::Studio, Look::Fade})
        for (int i = 0; i < 12; ++i)
            all.push_back(build_look_tables(look_with(look, unit(), unit(), unit(), unit())));
    for (float c : {-1.0f, 1.0f})
        for (float s : {-1.0f, 1.0f}) all.push_back(build_look_tables(look_with(Look::None, 1, c, s, -1)));
    all.push_back(build_look_tables(look_with(Look::Warm, 0, 0.2f)));
    all.push_back(build_look_tables(look_with(Look::None, -0.88f, -0.60f)));
    all.push_back(build_look_tables(look_with(Look::None, -0.71f, -0.20f)));
    // Prepared as the effects state does, and one changed after that.
    for (const LookTables& built : std::vector<LookTables>(all)) {
        LookTables prepared = built;
        prepare_look_pass(prepared);
        all.push_back(prepared);
    }
    all.back().y_table[100] ^= 1;
    for (int i = 0; i < 3; ++i) {
        LookTables random;
        for (auto* table : {&random.y_table, &random.u_table, &random.v_table})
            for (auto& b : *table) b = static_cast<std::uint8_t>(next() >> 24);
        random.identity = false;
        all.push_back(random);
    }
    return all;
}

constexpr LookPassPath every_path[] = {LookPassPath::Plain, LookPassPath::Ssse3, LookPassPath::Avx2,
                                       LookPassPath::Avx512Vbmi};

const char* name_of(LookPassPath path) {
    return path == LookPassPath::Plain   ? "plain"
           : path == LookPassPath::Ssse3 ? "128-bit"
           : path == LookPassPath::Avx2  ? "256-bit"
                                         : "512-bit";
}

TEST(LookPass, EveryPathEqualsThePlainOne) {
    std::uint32_t state = 12345;
    const std::vector<LookTables> all = tables_of_every_kind(state);
    // Lines where float rounding keeps the tables on them; entries above
    // them where it does not, which the 256-bit path corrects; random tables
    // are left to the plain path.
    EXPECT_EQ(look_pass_corrections(build_look_tables(look_with(Look::None, 0.5f))), 0u);
    EXPECT_GT(look_pass_corrections(build_look_tables(look_with(Look::None, -0.71f, -0.20f))).value_or(0), 0u);
    EXPECT_FALSE(look_pass_corrections(all.back()));

    for (LookPassPath path : every_path) {
        if (!select_look_pass(path)) continue;  // this processor lacks it
        SCOPED_TRACE(name_of(path));
        // Frames too small for the vector paths, and larger ones ending
        // around their 32- and 64-byte blocks, with a trailing part group.
        for (std::size_t size : {0u, 4u, 30u, 4096u + 6u, 65536u, 65536u + 4u, 65536u + 30u, 65536u + 68u,
                                 131072u + 6u}) {
            std::vector<std::uint8_t> frame(size);
            for (auto& b : frame) b = static_cast<std::uint8_t>(state = state * 1664525u + 1013904223u) ;
            for (const LookTables& tables : all) {
                std::vector<std::uint8_t> fast = frame, plain = frame;
                apply_look(tables, fast);
                apply_look_scalar(tables, plain);
                ASSERT_EQ(fast, plain) << size;
            }
        }
    }
    select_look_pass(LookPassPath::Widest);
}

struct Setting {
    Look look;
    float brightness, contrast, saturation, temperature;
};

// Settings whose tables the 256-bit path used to leave to the plain path
// (more than four entries of a table off its line): luma tables, chroma
// tables, and both.
constexpr Setting settings_off_their_lines[] = {
    {Look::None, -0.98f, -0.60f, 0, 0},     {Look::None, -0.56f, -0.60f, 0, 0},
    {Look::None, -0.06f, -0.20f, 0, 0},     {Look::Warm, -0.86f, -0.60f, 0, 0},
    {Look::Warm, -0.56f, -0.20f, 0, 0},     {Look::Warm, 0.04f, -0.20f, 0, 0},
    {Look::Cool, -0.86f, -0.20f, 0, 0},     {Look::Cool, -0.56f, 0.60f, 0, 0},
    {Look::Cool, 0.14f, -0.20f, 0, 0},      {Look::BlackWhite, -0.86f, 0.10f, 0, 0},
    {Look::BlackWhite, -0.46f, -0.70f, 0, 0}, {Look::Studio, -0.50f, -0.72f, 0, 0},
    {Look::Studio, 0.40f, -0.32f, 0, 0},    {Look::None, 0, 0, -0.90f, -0.85f},
    {Look::None, 0, 0, -0.80f, -0.85f},     {Look::None, 0, 0, -0.20f, -0.85f},
    {Look::None, 0, 0, -0.20f, 0.65f},      {Look::Warm, 0, 0, -0.95f, 0},
    {Look::Warm, 0, 0, -0.65f, 0.50f},      {Look::Warm, 0, 0, -0.25f, 0.30f},
    {Look::Cool, 0, 0, -0.90f, 0.70f},      {Look::Cool, 0, 0, -0.20f, -0.50f},
    {Look::Cool, 0, 0, -0.20f, 1.00f},      {Look::Fade, 0, 0, -0.60f, -0.35f},
    {Look::Fade, 0, 0, -0.30f, -0.85f},     {Look::None, -0.71f, -0.20f, -0.80f, -0.85f},
    {Look::Cool, -0.86f, -0.20f, -0.20f, -0.50f}, {Look::Warm, -0.04f, -0.96f, -0.04f, -0.96f},
    {Look::Cool, -0.98f, 0.26f, -0.98f, 0.26f},
};

// Every byte value at every place of a group, then random bytes, past the
// size the vector paths start at.
std::vector<std::uint8_t> frame_of_every_byte() {
    std::vector<std::uint8_t> frame(65536 + 1024 + 36);
    for (std::size_t i = 0; i < 1024; ++i) frame[i] = static_cast<std::uint8_t>(i / 4 + (i % 4) * 64);
    std::uint32_t state = 99;
    for (std::size_t i = 1024; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    return frame;
}

// Tables on a line (luma of slope 1/2, chroma likewise about 128) but for
// entries one above it that no setting of the effects gives, so many that
// the 256-bit path's other forms take them: 40 entries of which three
// share their low four bits, one run of 64 luma entries, and 64 luma
// entries four apart.
std::vector<LookTables> tables_off_their_lines() {
    LookTables line;
    line.identity = false;
    for (int x = 0; x < 256; ++x) {
        line.y_table[x] = static_cast<std::uint8_t>(x / 2 + 40);
        line.u_table[x] = line.v_table[x] = static_cast<std::uint8_t>(x / 2 + 64);
    }
    // Odd entries only, so that the tables stay nondecreasing.
    std::vector<LookTables> all(3, line);
    for (int low = 1; low < 16; low += 2) {
        for (int x : {low + 32, low + 96, low + 160}) ++all[0].y_table[x];
        ++all[0].u_table[low + 48];
        ++all[0].v_table[low + 112];
    }
    for (int x = 64; x < 128; ++x) ++all[1].y_table[x];
    for (int x = 1; x < 256; x += 4) ++all[2].y_table[x];
    return all;
}

// The look pass over `tables` on every path, alone and with the NV12
// picture, equals the plain one.
void expect_every_path_equals_the_plain_one(const LookTables& tables, const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint8_t> plain = frame;
    apply_look_scalar(tables, plain);
    for (LookPassPath path : every_path) {
        if (!select_look_pass(path)) continue;
        SCOPED_TRACE(name_of(path));
        std::vector<std::uint8_t> looked = frame;
        apply_look(tables, looked);
        ASSERT_EQ(looked, plain);
        // And with the NV12 picture, 256 pixels by 130 rows.
        constexpr std::size_t width = 256, height = 130;
        std::vector<std::uint8_t> rows(frame.begin(), frame.begin() + width * 2 * height), expected = rows;
        apply_look_scalar(tables, expected);
        std::vector<std::uint8_t> y(width * height), uv(width * height / 2), y_expected = y, uv_expected = uv;
        yuy2_to_nv12_plain({expected.data(), width * 2, width, height},
                           {y_expected.data(), width, uv_expected.data(), width});
        apply_look_with_nv12(tables, rows, width, height, {y.data(), width, uv.data(), width});
        ASSERT_EQ(rows, expected);
        ASSERT_EQ(y, y_expected);
        ASSERT_EQ(uv, uv_expected);
    }
    select_look_pass(LookPassPath::Widest);
}

TEST(LookPass, TablesOffTheirLinesTakeThe256BitPathInEachFormAndEqualThePlainOne) {
    const std::vector<std::uint8_t> frame = frame_of_every_byte();
    const bool wide = select_look_pass(LookPassPath::Avx2);
    const bool shuffles = select_look_pass(LookPassPath::Ssse3);
    select_look_pass(LookPassPath::Widest);
    std::set<LookPassForm> forms;
    std::set<LookPlainForm> forms_128;
    auto check = [&](LookTables tables) {
        prepare_look_pass(tables);
        if (wide) {
            EXPECT_TRUE(look_pass_corrections(tables));
            forms.insert(look_pass_form(tables));
        }
        if (shuffles) forms_128.insert(look_pass_plain_form(tables, LookPassPath::Ssse3));
        expect_every_path_equals_the_plain_one(tables, frame);
    };
    for (const Setting& s : settings_off_their_lines) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(s.look) << " " << s.brightness << " " << s.contrast << " "
                                        << s.saturation << " " << s.temperature);
        check(build_look_tables(look_with(s.look, s.brightness, s.contrast, s.saturation, s.temperature)));
    }
    const std::vector<LookTables> made = tables_off_their_lines();
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "made " << i);
        check(made[i]);
    }
    if (wide) {
        EXPECT_EQ(forms, (std::set<LookPassForm>{LookPassForm::OneLayer, LookPassForm::TwoLayers,
                                                 LookPassForm::ThreeLayers, LookPassForm::Runs, LookPassForm::BitSets}));
    }
    // The 128-bit path finds them in layers but for the run and the bit sets.
    if (shuffles) {
        EXPECT_EQ(forms_128, (std::set<LookPlainForm>{LookPlainForm::Layers, LookPlainForm::Runs, LookPlainForm::Pairs}));
    }
}

// Settings with one to eight entries of a table off its line, which the
// plain path finds by comparing each byte with them and the 128-bit one so or,
// past two, in layers where they cost less.
TEST(LookPass, TablesAFewEntriesOffTheirLinesEqualThePlainOneOnEveryPath) {
    const std::vector<std::uint8_t> frame = frame_of_every_byte();
    const std::pair<std::size_t, Setting> few[] = {
        {1, {Look::None, -1.00f, 0.89f, 0.89f, -1.00f}},   {2, {Look::None, -0.91f, -0.44f, -0.44f, -0.91f}},
        {3, {Look::None, -0.46f, -0.02f, -0.02f, -0.46f}}, {4, {Look::None, -0.91f, 0.12f, 0.12f, -0.91f}},
        {5, {Look::None, -0.19f, 0.33f, 0.33f, -0.19f}},   {8, {Look::None, -0.37f, -0.93f, -0.93f, -0.37f}},
    };
    for (const auto& [count, s] : few) {
        SCOPED_TRACE(count);
        LookTables tables = build_look_tables(look_with(s.look, s.brightness, s.contrast, s.saturation, s.temperature));
        prepare_look_pass(tables);
        if (const std::optional<std::size_t> corrections = look_pass_corrections(tables)) {  // x86-64
            EXPECT_EQ(*corrections, count);
            EXPECT_EQ(look_pass_plain_form(tables), LookPlainForm::Compares);
            const LookPlainForm form_128 = look_pass_plain_form(tables, LookPassPath::Ssse3);
            if (count <= 2) EXPECT_EQ(form_128, LookPlainForm::Compares);
            else EXPECT_TRUE(form_128 == LookPlainForm::Compares || form_128 == LookPlainForm::Layers);
        }
        expect_every_path_equals_the_plain_one(tables, frame);
    }
}

// Every look with the sliders in steps of a tenth, and at random values,
// has tables the 256-bit path takes.
TEST(LookPass, EveryLookAndSliderStepHasA256BitForm) {
    if (!select_look_pass(LookPassPath::Avx2)) GTEST_SKIP() << "this processor lacks the 256-bit path";
    select_look_pass(LookPassPath::Widest);
    constexpr Look looks[] = {Look::None,  Look::Warm,   Look::Cool, Look::BlackWhite,
                              Look::Vivid, Look::Studio, Look::Fade};
    std::uint32_t state = 4242;
    auto unit = [&] { return static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / float(1 << 23) - 1.0f; };
    for (int i = 0; i < 300; ++i) {
        const Effects effects = look_with(looks[i % 7], unit(), unit(), unit(), unit());
        EXPECT_TRUE(look_pass_corrections(build_look_tables(effects)))
            << i % 7 << " " << effects.brightness << " " << effects.contrast << " " << effects.saturation << " "
            << effects.temperature;
    }
    for (Look look : looks)
        for (int a = -10; a <= 10; ++a)
            for (int b = -10; b <= 10; ++b) {
                // Luma follows brightness and contrast, chroma saturation and temperature.
                const float first = static_cast<float>(a) / 10, second = static_cast<float>(b) / 10;
                const LookTables tables = build_look_tables(look_with(look, first, second, first, second));
                if (!tables.identity) {
                    EXPECT_TRUE(look_pass_corrections(tables)) << static_cast<int>(look) << " " << first << " " << second;
                }
            }
}

// The look with its NV12 picture gives the frame of the look pass and the
// planes of the split after it, on every path, for frames above and below
// the vector paths' size, widths around their steps and odd heights; nothing
// is written past a plane row's width.
TEST(LookPass, WithTheNv12PictureEqualsTheLookThenTheSplit) {
    std::uint32_t state = 777;
    std::vector<LookTables> all = tables_of_every_kind(state);
    all.push_back(build_look_tables(look_with(Look::None)));  // the split alone
    struct Size { std::size_t width, height; };
    for (LookPassPath path : every_path) {
        if (!select_look_pass(path)) continue;
        SCOPED_TRACE(name_of(path));
        for (auto [width, height] : {Size{2, 1}, Size{62, 9}, Size{1000, 33}, Size{1090, 31}, Size{1920, 1080}}) {
            const std::size_t stride = width + 6, chroma_rows = (height + 1) / 2;
            std::vector<std::uint8_t> frame(width * 2 * height);
            for (auto& b : frame) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
            for (std::size_t t = 0; t < all.size(); t += width == 1920 ? 7 : 1) {
                const LookTables& tables = all[t];
                std::vector<std::uint8_t> expected = frame;
                apply_look_scalar(tables, expected);
                std::vector<std::uint8_t> y_expected(stride * height, 0xEE), uv_expected(stride * chroma_rows, 0xEE);
                yuy2_to_nv12_plain({expected.data(), width * 2, width, height},
                                   {y_expected.data(), stride, uv_expected.data(), stride});
                std::vector<std::uint8_t> looked = frame, y(y_expected.size(), 0xEE), uv(uv_expected.size(), 0xEE);
                apply_look_with_nv12(tables, looked, width, height, {y.data(), stride, uv.data(), stride});
                ASSERT_EQ(looked, expected) << width << "x" << height << " tables " << t;
                ASSERT_EQ(y, y_expected) << width << "x" << height << " tables " << t;
                ASSERT_EQ(uv, uv_expected) << width << "x" << height << " tables " << t;
            }
        }
    }
    select_look_pass(LookPassPath::Widest);
}

TEST(EffectsState, KeepsSanitisedEffects) {
    Effects effects = look_with(Look::Vivid, 2, std::numeric_limits<float>::quiet_NaN(), -7, 0.5f);
    effects.background = Background::Image{"   "};
    EffectsState state(effects);
    Effects kept = state.effects();
    EXPECT_EQ(kept.look, Look::Vivid);
    EXPECT_EQ(kept.brightness, 1.0f);
    EXPECT_EQ(kept.contrast, 0.0f);
    EXPECT_EQ(kept.saturation, -1.0f);
    EXPECT_EQ(kept.temperature, 0.5f);
    EXPECT_TRUE(kept.background.is_off());
    EXPECT_EQ(state.tables()->y_table[0], build_look_tables(kept).y_table[0]);
}

TEST(EffectsState, SetSwapsTheTablesAsAWhole) {
    EffectsState state(look_with(Look::None));
    std::shared_ptr<const LookTables> before = state.tables();
    ASSERT_TRUE(before->identity);

    Effects blurred = look_with(Look::BlackWhite);
    blurred.background = Background::Blur{0.25f};
    state.set(blurred);
    std::shared_ptr<const LookTables> after = state.tables();

    // A frame that took the old tables keeps them unchanged.
    EXPECT_TRUE(before->identity);
    EXPECT_EQ(before->u_table[0], 0);
    EXPECT_TRUE(before->background.is_off());
    EXPECT_FALSE(after->identity);
    EXPECT_EQ(after->u_table[0], 128);
    ASSERT_NE(after->background.blur(), nullptr);
    EXPECT_EQ(after->background.blur()->strength, 0.25f);
    EXPECT_EQ(state.effects().look, Look::BlackWhite);
}

}  // namespace
}  // namespace quorvel::media
