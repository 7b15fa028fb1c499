/*
 * Parses a JSON document into a JsonValue tree and converts its numbers on request.
 * parse_json_document runs the nlohmann event parser over the text with a TreeBuilder as receiver;
 * each event fills the next free slot of the tree, and a stack of open containers tells where that
 * slot is. A handler that returns false stops the parse. In the finished tree, kind says which
 * payload field counts, and the as_ methods check it before they convert.
 */
#include "storage/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <set>

#include <nlohmann/json.hpp>

namespace quorvel {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;
namespace {

using json = nlohmann::json;

// Builds the tree from the parser's events; refuses the 128th level at once.
class TreeBuilder : public nlohmann::json_sax<json> {
public:
    // Complete only after a successful parse; a refused document leaves a partial tree here.
    JsonValue root;
    std::string error;

    bool null() override { return add(JsonValue{}); }
    bool boolean(bool value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return add(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Negative;  // the parser reports only signed integers here
        v.negative_number = value;
        return add(std::move(v));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Unsigned;
        v.unsigned_number = value;
        return add(std::move(v));
    }
    // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a Float and
    // as_u64 refuses it. The written digits are kept because as_f32 converts from them.
    bool number_float(number_float_t value, const string_t& written) override {
        JsonValue v;
        v.kind = JsonValue::Kind::Float;
        v.float_number = value;
        v.text = written;
        return add(std::move(v));
    }
    bool string(string_t& value) override {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.text = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::Kind::Object); }
    bool key(string_t& name) override {
        // The member starts with a null value, which the next value event overwrites through
        // slot(). A repeated key is simply appended.
        open_.back()->members.push_back({std::move(name), JsonValue{}});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // The first message is kept, so a later report cannot hide the original cause.
        if (error.empty()) error = e.what();
        return false;
    }

private:
    // The slot the next value goes to: the root, an array's new element or
    // the value of the object's newest key.
    JsonValue* slot() {
        if (open_.empty()) return &root;
        JsonValue* container = open_.back();
        // Each call on an array appends an element, so slot() must be called exactly once per
        // value.
        if (container->is_array()) return &container->items.emplace_back();
        return &container->members.back().value;
    }
    bool add(JsonValue value) {
        *slot() = std::move(value);
        return true;
    }
    bool open(JsonValue::Kind kind) {
        // The size is the number of containers already open: with 127 open, the next is refused
        // before it gets a slot. The limit also bounds the recursion when a tree is copied or
        // destroyed.
        if (static_cast<int>(open_.size()) >= max_json_depth) {
            error = "nesting too deep";
            return false;
        }
        JsonValue* target = slot();
        target->kind = kind;
        // Ancestors never grow while a child is open, so these pointers stay valid.
        open_.push_back(target);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    // Containers not yet closed, outermost first. The pointers lead into root and own nothing, so
    // the builder must stay in place during a parse.
    std::vector<JsonValue*> open_;
};

// The parser writes the locale's decimal point into the digits it reports;
// anything that is not a digit, sign or exponent mark stands for the point.
std::string c_locale_number(std::string_view written) {
    // std::from_chars accepts only '.' as the point, whatever the locale: "1,5e3" becomes "1.5e3".
    std::string out(written);
    for (char& c : out)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E')) c = '.';
    return out;
}

}  // namespace

std::optional<std::uint32_t> JsonValue::as_u32() const {
    // The range is checked at 64 bits, before narrowing; otherwise 4294967296 would wrap to 0.
    if (kind != Kind::Unsigned || unsigned_number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(unsigned_number);
}

std::optional<std::uint64_t> JsonValue::as_u64() const {
    if (kind != Kind::Unsigned) return std::nullopt;
    return unsigned_number;
}

std::optional<float> JsonValue::as_f32() const {
    switch (kind) {
    case Kind::Unsigned: return static_cast<float>(unsigned_number);
    case Kind::Negative: return static_cast<float>(negative_number);
    case Kind::Float: {
        const std::string digits = c_locale_number(text);
        float value = 0.0f;
        // Converting the digits directly rounds once. Going through float_number would round to a
        // double first and then again to a float, which can miss the nearest float.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size()) return value;
        // Out of a float's range: an overflow is infinite, an underflow rounds to zero.
        constexpr float infinity = std::numeric_limits<float>::infinity();
        // Casting a double beyond a float's range is undefined, so the infinity is chosen by hand:
        // 1e39 comes out as infinity, while 1e-50 goes on to the cast and gives 0.
        if (std::fabs(float_number) > std::numeric_limits<float>::max()) return float_number > 0 ? infinity : -infinity;
        return static_cast<float>(float_number);
    }
    default: return std::nullopt;
    }
}

std::optional<double> JsonValue::as_f64() const {
    switch (kind) {
    // Integers above 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::Unsigned: return static_cast<double>(unsigned_number);
    case Kind::Negative: return static_cast<double>(negative_number);
    case Kind::Float: return float_number;
    default: return std::nullopt;
    }
}

std::optional<bool> JsonValue::as_bool() const {
    if (kind != Kind::Bool) return std::nullopt;
    return boolean;
}

// Searches from the back so that the last repeat wins. Other kinds have no members and give null.
// The pointer leads into this value and dies with it or when members changes.
const JsonValue* JsonValue::last_member(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

std::size_t JsonValue::distinct_keys() const {
    std::set<std::string_view> keys;
    for (const auto& [key, value] : members) keys.insert(key);
    return keys.size();
}

Result<JsonValue> parse_json_document(std::string_view text) {
    // This has to come before the parse, since nlohmann's lexer skips a leading mark without
    // complaint.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("a byte-order mark before the JSON value");
    TreeBuilder builder;
    bool ok = false;
    try {
        // The last two arguments demand that the input end after the value and leave comments
        // unsupported.
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
    } catch (const std::bad_alloc&) {
        // A document's tree takes many times its text: a short memory is this document's failure.
        return fail("not enough memory to read the JSON document");
    }
    if (!ok) return fail("malformed JSON: {}", builder.error.empty() ? "unknown error" : builder.error);
    // The move is needed: a member of a local object is not moved implicitly, and the whole tree
    // would be copied.
    return std::move(builder.root);
}

}  // namespace quorvel
