/*
 * Turns a JSON payload into a tree and then reads typed values out of it. parse_document runs
 * nlohmann's SAX parser into Builder, which fills Document::root and notes the place of each
 * repeated key. The tree is then walked through Nodes: ObjectReader looks up a member, hands it to
 * the read_value overload for the field's type and keeps the first error until finish returns it.
 * Places noted while parsing and places built while reading must be spelled alike, so both escape
 * keys with pointer_token.
 */
#include "link/json_reader.hpp"

#include <limits>
#include <new>

#include "link/json_text.hpp"
#include "link/peer_text.hpp"

namespace quorvel::link::json_read {
namespace {

using Json = nlohmann::json;

// Escapes a key for use in a JSON pointer in a single pass, so the tilde of an escape just written
// is not escaped again: `a/b~c` becomes `a~1b~0c`.
std::string pointer_token(std::string_view key) {
    std::string token;
    for (char c : key) {
        if (c == '~') token += "~0";
        else if (c == '/') token += "~1";
        else token += c;
    }
    return token;
}

// Builds the document from the parser's events, like nlohmann's own DOM
// builder, but notes repeated keys (which the DOM alone would silently merge)
// and limits the nesting.
class Builder {
public:
    explicit Builder(Document& doc) : doc_(doc) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(Json(value)); }
    bool string(std::string& value) { return put(Json(std::move(value))); }
    // JSON text has no binary values; the parser's event interface just requires the method.
    bool binary(Json::binary_t&) { return put(Json(nullptr)); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Comes before the value of each object member. The lookup must precede operator[], which
    // creates the member and would make every key look repeated. A repeated key gets the same
    // slot, so its later value overwrites the earlier one in the tree.
    bool key(std::string& key) {
        Level& top = levels_.back();
        if (top.container->contains(key)) doc_.duplicates.insert(path() + "/" + pointer_token(key));
        top.key = key;
        slot_ = &(*top.container)[key];
        return true;
    }

    // Returning false makes sax_parse stop and return false; parse_document then takes the text
    // from error().
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        std::string text = error.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
        if (auto end = text.find("] "); text.starts_with("[json.exception.") && end != std::string::npos)
            text.erase(0, end + 2);
        // The text quotes the token the parser stopped at, which the phone chose.
        error_ = peer_text(text);
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    // One container that is still open. The pointer stays valid while the level exists: an open
    // container is the last element of its parent, and the parent gets no further element, so no
    // reallocation, until this one is closed.
    struct Level {
        Json* container;
        std::string token;  // this container's place in its parent
        std::string key;    // the key of the member being read (objects)
    };

    // Stores a value where the parser stands (root, end of the open array, or the slot chosen by
    // the last key event) and returns its address in the tree, which open() needs to fill a
    // container later.
    Json* place(Json value) {
        if (levels_.empty()) {
            doc_.root = std::move(value);
            return &doc_.root;
        }
        Json* top = levels_.back().container;
        if (top->is_array()) {
            top->push_back(std::move(value));
            return &top->back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool put(Json value) {
        place(std::move(value));
        return true;
    }

    // Refuses the container that would be the 129th open at once, before anything is stored for
    // it.
    bool open(Json empty) {
        if (levels_.size() >= max_depth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        // The token has to be worked out before place() appends the container, because until then
        // the array's size is the new element's index: with two elements present, the third gets
        // "2".
        std::string token;
        if (!levels_.empty()) {
            const Level& top = levels_.back();
            token = top.container->is_array() ? std::to_string(top.container->size()) : pointer_token(top.key);
        }
        Json* container = place(std::move(empty));
        levels_.push_back(Level{container, std::move(token), {}});
        return true;
    }

    bool close() {
        levels_.pop_back();
        return true;
    }

    // Starts at 1 because the root container has an empty token and adds nothing to a pointer.
    // With the root, its `cameras` array and that array's first object open, the result is
    // "/cameras/0".
    std::string path() const {
        std::string text;
        for (std::size_t i = 1; i < levels_.size(); ++i) text += "/" + levels_[i].token;
        return text;
    }

    Document& doc_;
    std::vector<Level> levels_;
    // Set by key() and used by the value that follows it. It may be stale after a nested container
    // closes, but the next key event sets it again before another member is stored.
    Json* slot_ = nullptr;
    std::optional<std::string> error_;
};

// Numbers and booleans are shown with their value, strings by kind alone, so a phone's text does
// not enter the error message.
std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_f64(value.get<double>()));
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// The integer of an integer node when it lies in [0, max].
template <typename T>
Result<void> read_unsigned(const Node& node, T& out, std::string_view name) {
    // `out` is written on success only. For a u32, 4294967295 is accepted and 4294967296 is
    // refused with the "invalid value" text.
    const Json& value = node.value;
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<T>::max())
            return std::unexpected(error_at(node, fmt::format("invalid value: integer `{}`, expected {}", number, name)));
        out = static_cast<T>(number);
        return {};
    }
    // The parser uses the signed type for numbers written with a minus sign, so what passes the
    // test below is -0, read as 0. Numbers without a sign take the branch above.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0)
            return std::unexpected(error_at(node, fmt::format("invalid value: integer `{}`, expected {}", number, name)));
        out = static_cast<T>(number);
        return {};
    }
    // A float such as 2.0 ends here, and so does an integer too large for 64 bits, which the
    // parser delivers as a float.
    return std::unexpected(type_error(node, name));
}

}  // namespace

Result<Document> parse_document(std::span<const std::uint8_t> payload) {
    // A byte-order mark is not JSON white space.
    if (payload.size() >= 3 && payload[0] == 0xEF && payload[1] == 0xBB && payload[2] == 0xBF)
        return fail(ErrorKind::InvalidData, "expected value at line 1 column 1");
    Document doc;
    Builder builder(doc);
    const char* begin = reinterpret_cast<const char*>(payload.data());
    bool ok = false;
    try {
        ok = Json::sax_parse(begin, begin + payload.size(), &builder, nlohmann::json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::bad_alloc&) {
        // A document's tree takes many times its text: a short memory is this document's failure.
        return fail(ErrorKind::InvalidData, "not enough memory to read the JSON document");
    }
    // Reached for a syntax error and for nesting that open() refused; in both cases the builder
    // has kept the text.
    if (!ok) return fail(ErrorKind::InvalidData, builder.error().value_or("invalid JSON"));
    return doc;
}

// The new Node refers to the document and to `member` without copying them, so both must outlive
// it.
Node Node::child(std::string_view key, const nlohmann::json& member) const {
    return Node{doc, member, path + "/" + pointer_token(key)};
}

Node Node::element(std::size_t index, const nlohmann::json& member) const {
    return Node{doc, member, path + "/" + std::to_string(index)};
}

Error error_at(const Node& node, std::string text) {
    if (!node.path.empty()) text += " at " + node.path;
    return Error(std::move(text), ErrorKind::InvalidData);
}

Error type_error(const Node& node, std::string_view expected) {
    return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node.value), expected));
}

Result<void> read_value(const Node& node, std::string& out) {
    if (!node.value.is_string()) return std::unexpected(type_error(node, "a string"));
    out = node.value.get<std::string>();
    return {};
}

Result<void> read_value(const Node& node, bool& out) {
    if (!node.value.is_boolean()) return std::unexpected(type_error(node, "a boolean"));
    out = node.value.get<bool>();
    return {};
}

Result<void> read_value(const Node& node, std::uint32_t& out) { return read_unsigned(node, out, "u32"); }

Result<void> read_value(const Node& node, std::uint64_t& out) { return read_unsigned(node, out, "u64"); }

// Integers are accepted too: 30 is read as 30.0.
Result<void> read_value(const Node& node, double& out) {
    if (!node.value.is_number()) return std::unexpected(type_error(node, "f64"));
    // The parser has already refused numbers beyond the float range.
    out = node.value.get<double>();
    return {};
}

// A value that is not an object sets the error at once, so the record's later calls do nothing and
// finish reports it.
ObjectReader::ObjectReader(const Node& node, std::string_view record_name) : node_(node) {
    if (!node.value.is_object()) error_ = type_error(node, record_name);
}

// Null means either an absent key or an error; required() tells them apart by looking at error_.
// Duplicates are checked for the key asked for, so a repeated unknown key does not fail the
// record. The pointer built here must equal the one Builder::key stored, for example
// "/cameras/0/id".
const nlohmann::json* ObjectReader::find(std::string_view key) {
    if (error_) return nullptr;
    auto it = node_.value.find(key);
    if (it == node_.value.end()) return nullptr;
    if (!node_.doc.duplicates.empty() && node_.doc.duplicates.contains(node_.path + "/" + pointer_token(key))) {
        error_ = error_at(node_, fmt::format("duplicate field `{}`", key));
        return nullptr;
    }
    return &*it;
}

Result<void> ObjectReader::finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
}

}  // namespace quorvel::link::json_read
