#pragma once
// The JSON writer of the program's own files (settings.json, paired-phones.json).
//
// It always pretty-prints in one layout: every member or element on its own
// line, two spaces of indentation per level, "key": value, "{}" and "[]" for
// empty containers, and no line break after the last closing bracket. Floats
// are written in the shortest digits that read back to the same value, with a
// fraction part for whole values, and null when they are not finite. Callers
// must pair every begin with its end; a misuse breaks an internal rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class JsonWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // Inside an object: the separator, the key and ": "; the next value belongs to it.
    void key(std::string_view name);

    // A value: an array element, the value of the last key, or the whole document.
    void string_value(std::string_view text);
    void null_value();
    void bool_value(bool value);
    void unsigned_value(std::uint64_t value);
    void f32_value(float value);
    void f64_value(double value);

    // The document written so far.
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    struct Level {
        bool is_object;
        bool empty = true;
    };
    void before_value();
    void open(char bracket, bool is_object);
    void close(char bracket, bool is_object);
    void new_line();

    std::string out_;
    std::vector<Level> levels_;
    bool key_pending_ = false;
};

// "key": "value" as the next member of the current object.
void write_str_field(JsonWriter& writer, std::string_view key, std::string_view value);
// As write_str_field, with null for an absent value.
void write_opt_str_field(JsonWriter& writer, std::string_view key, std::optional<std::string_view> value);
// "key": 42 and "key": true, likewise.
void write_unsigned_field(JsonWriter& writer, std::string_view key, std::uint64_t value);
void write_bool_field(JsonWriter& writer, std::string_view key, bool value);

// A JSON string in double quotes with the writer's escapes; malformed UTF-8
// is written as U+FFFD, since a reader would refuse it.
std::string json_string(std::string_view text);

// Number forms of the writer; "null" for NaN and the infinities.
std::string format_f32(float value);
std::string format_f64(double value);

}  // namespace quorvel
