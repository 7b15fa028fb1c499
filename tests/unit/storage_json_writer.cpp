/*
 * Checks the JSON text the app writes: how floats are spelled, how nested containers are laid out,
 * how strings are escaped, and that calls out of order throw. A JsonWriter is driven by calls in
 * document order, with a key before each value inside an object and every begin matched by its own
 * end.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/invariant.hpp"
#include "storage/json_writer.hpp"

namespace quorvel {
namespace {

// Whole numbers keep a ".0". Plain decimals run from 1e-6 to 1e12; 1e-7 and 1e13 switch to an
// exponent, which carries a sign when positive. Negative zero keeps its sign, and what JSON cannot
// express becomes null.
TEST(FormatFloat, F32Layout) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.2f, "0.2"},          {1.0f, "1.0"},         {1920.0f, "1920.0"},   {0.05f, "0.05"},
        {-0.05f, "-0.05"},      {12.25f, "12.25"},     {1e-6f, "0.000001"},   {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},    {1e12f, "1000000000000.0"},                   {1e13f, "1e+13"},
        {1.25e13f, "1.25e+13"}, {0.0f, "0.0"},         {-0.0f, "-0.0"},       {nan, "null"},
        {inf, "null"},          {-inf, "null"},        {16777216.0f, "16777216.0"},
        {3.4028235e38f, "3.4028235e+38"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

// Doubles switch at other points than floats: 1e15 is still plain and 1e16 is not, 1e-5 is plain
// and 1e-6 is not.
TEST(FormatFloat, F64Layout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.2, "0.2"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {2.5e-6, "2.5e-6"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(FormatFloat, ShortestDigitsReadBack) {
    // Includes a subnormal, 7.006492e-45, where few digits are left and rounding mistakes show up
    // first.
    for (float value : {0.1f, 0.3f, 1.0f / 3.0f, 123456.79f, 7.006492e-45f, 2.5e-6f}) {
        const std::string text = format_f32(value);
        float back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, value) << text;
    }
}

TEST(JsonWriter, LaysOutNestedContainers) {
    JsonWriter w;
    w.begin_object();
    write_str_field(w, "name", "Pixel \"8\"\\");
    write_opt_str_field(w, "id", std::nullopt);
    write_opt_str_field(w, "other", std::optional<std::string_view>("x"));
    w.key("empty_object");
    w.begin_object();
    w.end_object();
    w.key("empty_array");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    // The largest 64-bit value, which would lose digits if it passed through a double.
    w.unsigned_value(18446744073709551615u);
    w.null_value();
    w.begin_object();
    w.key("on");
    w.bool_value(true);
    w.end_object();
    w.end_array();
    w.key("gain");
    w.f32_value(3.0f);
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\n"
              "  \"name\": \"Pixel \\\"8\\\"\\\\\",\n"
              "  \"id\": null,\n"
              "  \"other\": \"x\",\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"list\": [\n"
              "    18446744073709551615,\n"
              "    null,\n"
              "    {\n"
              "      \"on\": true\n"
              "    }\n"
              "  ],\n"
              "  \"gain\": 3.0\n"
              "}");
}

TEST(JsonWriter, EscapesControlCharactersOnly) {
    // The length is given so that exactly nine bytes go in. The last one, 0x7f, is a control
    // character that JSON does not require to be escaped, so it passes as it is.
    EXPECT_EQ(json_string(std::string("a\b\t\n\f\r\x01\x1f\x7f", 9)), "\"a\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"");
    // The explicit length keeps the NUL, at which a plain literal would end.
    EXPECT_EQ(json_string(std::string_view("\0", 1)), "\"\\u0000\"");
    EXPECT_EQ(json_string("Zoë’s 📷"), "\"Zoë’s 📷\"");
    // Each byte that is not valid UTF-8 becomes its own U+FFFD: one for the lone \xe9, three for
    // the encoded surrogate \xed\xa0\x80.
    EXPECT_EQ(json_string("/media/caf\xe9/\xed\xa0\x80x"), "\"/media/caf\uFFFD/\uFFFD\uFFFD\uFFFDx\"");
}

TEST(JsonWriter, MisuseBreaksARule) {
    JsonWriter value_without_key;
    value_without_key.begin_object();
    EXPECT_THROW(value_without_key.bool_value(true), InvariantBroken);

    JsonWriter mismatched;
    mismatched.begin_array();
    EXPECT_THROW(mismatched.end_object(), InvariantBroken);
}

}  // namespace
}  // namespace quorvel
