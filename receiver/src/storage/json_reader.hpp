#pragma once
// The JSON reader of the program's own files: one document parsed into a
// plain tree that keeps what the records' strict rules need and a generic
// JSON value would lose.
//
// An object keeps every member in file order, a repeated key included, so a
// record can refuse duplicates while a lenient reader takes the last one. A
// number keeps its kind (a non-negative integer, a negative integer, or one
// written with a fraction or an exponent) and, for the last, its digits, so
// it converts to the nearest 32-bit float. A document is refused when it
// starts with a byte-order mark, nests 128 levels or more, or has anything
// but space, tab, line feed or carriage return after its value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quorvel {

class JsonValue {
public:
    enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
    struct Member;

    // Out of line: a member list of this very type is complete only there.
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_number = 0;  // Unsigned
    std::int64_t negative_number = 0;   // Negative
    double float_number = 0.0;          // Float
    std::string text;                   // String; for Float the number as written
    std::vector<JsonValue> items;       // Array
    std::vector<Member> members;        // Object, in file order, repeats kept

    bool is_null() const { return kind == Kind::Null; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_string() const { return kind == Kind::String; }
    bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Negative || kind == Kind::Float; }

    // An integer written without sign, fraction or exponent, within range.
    std::optional<std::uint32_t> as_u32() const;
    std::optional<std::uint64_t> as_u64() const;
    // Any number, converted to the nearest float of that width.
    std::optional<float> as_f32() const;
    std::optional<double> as_f64() const;
    std::optional<bool> as_bool() const;

    // The last member named `key` of an object, as a lenient reader sees it; null when absent.
    const JsonValue* last_member(std::string_view key) const;
    // The number of distinct keys of an object.
    std::size_t distinct_keys() const;
};

struct JsonValue::Member {
    std::string key;
    JsonValue value;
};

// Levels of arrays and objects a document may nest; the 128th is refused.
inline constexpr int max_json_depth = 127;

Result<JsonValue> parse_json_document(std::string_view text);

}  // namespace quorvel
