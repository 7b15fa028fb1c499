// The test phone's event lines: what is written is read back exactly, and
// lines that are not event lines are refused.

#include <gtest/gtest.h>

#include "event_line.hpp"

namespace quorvel::phone {
namespace {

TEST(PhoneEventLine, ValuesOfAnyTextComeBackExactly) {
    // The explicit length of 8 keeps the zero byte inside the string; without it the text would
    // end at "nul".
    const std::vector<std::string> values = {
        "plain", "", "Living Room", "say \"hi\"", R"(back\slash)", "a=b", "line\nbreak\ttab\r",
        std::string("nul\0byte", 8), "\x1f\x7f", "Caf\xc3\xa9"};
    for (const auto& value : values) {
        std::string line = format_event_line("hello", {{"name", value}, {"port", "7310"}});
        // An event has to fit on one line, so a newline in a value must be written as an escape.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        auto event = parse_event_line(line);
        ASSERT_TRUE(event) << line;
        EXPECT_EQ(event->name, "hello");
        EXPECT_EQ(event->get("name"), value) << line;
        EXPECT_EQ(event->get("port"), "7310");
    }
}

TEST(PhoneEventLine, PlainWordsStayBare) {
    // The space in "Test Phone" is what calls for quotes.
    EXPECT_EQ(format_event_line("listening", {{"port", "40123"}, {"name", "Test Phone"}}),
              R"(event=listening port=40123 name="Test Phone")");
}

TEST(PhoneEventLine, RefusesLinesThatAreNotEvents) {
    // Among the faults are a missing or late event=, an unclosed quote, text straight after a
    // closing quote, two spaces between fields, an empty key and a \x escape with one digit
    // instead of two.
    for (const char* line : {"", "hello", "name=x event=hello", "event=hello name=\"open", "event=hello  x=1",
                             "event=hello name=\"a\"b", "event=hello =1", "event=hello name=\"\\x4\""}) {
        EXPECT_FALSE(parse_event_line(line)) << line;
    }
}

}  // namespace
}  // namespace quorvel::phone
