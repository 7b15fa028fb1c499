#pragma once
// The strict reading of the JSON records a phone sends. One payload holds
// exactly one JSON value (white space around it is allowed); a record is an
// object whose members may come in any order; a known key given twice, a
// value of the wrong kind (a float or a negative number for an unsigned key,
// a string of digits for a number, null for anything but an optional key) or
// a missing required key fails the whole record, so a record is never partly
// used. Unknown keys are skipped whatever they hold. Nothing here throws: every
// problem comes back as an Error naming the place (a JSON pointer) where it
// was found.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quorvel::link::json_read {

// A parsed payload and the JSON pointers of members whose key repeated a key
// of the same object.
struct Document {
    nlohmann::json root;
    std::set<std::string> duplicates;
};

// Nesting deeper than this is refused, so a hostile payload cannot make the
// reader's stack or memory grow without bound.
inline constexpr std::size_t max_depth = 128;

Result<Document> parse_document(std::span<const std::uint8_t> payload);

// One value inside a document, with its place.
struct Node {
    const Document& doc;
    const nlohmann::json& value;
    std::string path;  // JSON pointer, "" for the root

    Node child(std::string_view key, const nlohmann::json& member) const;
    Node element(std::size_t index, const nlohmann::json& member) const;
};

// "invalid type: floating point `2.0`, expected u32 at /protocol"
Error type_error(const Node& node, std::string_view expected);
// Adds " at <path>" when the node is not the root.
Error error_at(const Node& node, std::string text);

Result<void> read_value(const Node& node, std::string& out);
Result<void> read_value(const Node& node, bool& out);
Result<void> read_value(const Node& node, std::uint32_t& out);
Result<void> read_value(const Node& node, std::uint64_t& out);
Result<void> read_value(const Node& node, double& out);

template <typename T>
Result<void> read_value(const Node& node, std::vector<T>& out) {
    if (!node.value.is_array()) return std::unexpected(type_error(node, "a sequence"));
    std::vector<T> list;
    list.reserve(node.value.size());
    for (std::size_t i = 0; i < node.value.size(); ++i) {
        T element{};
        if (auto read = read_value(node.element(i, node.value[i]), element); !read) return read;
        list.push_back(std::move(element));
    }
    out = std::move(list);
    return {};
}

// Reads the members of one object. Each call reads one known key; the first
// error is kept and later calls do nothing, so a record reader is a plain
// list of calls followed by `finish`.
class ObjectReader {
public:
    ObjectReader(const Node& node, std::string_view record_name);

    template <typename T>
    void required(std::string_view key, T& out) {
        if (const nlohmann::json* member = find(key)) {
            read(key, *member, out);
        } else if (!error_) {
            error_ = error_at(node_, fmt::format("missing field `{}`", key));
        }
    }

    // Absent keys keep `out` at its empty value.
    template <typename T>
    void defaulted(std::string_view key, T& out) {
        if (const nlohmann::json* member = find(key)) read(key, *member, out);
    }

    // Absent keys and null leave `out` empty.
    template <typename T>
    void optional(std::string_view key, std::optional<T>& out) {
        const nlohmann::json* member = find(key);
        if (member == nullptr || member->is_null()) return;
        T value{};
        if (read(key, *member, value)) out = std::move(value);
    }

    Result<void> finish() const;

private:
    // The member, or null when absent; records a duplicate as the error.
    const nlohmann::json* find(std::string_view key);

    template <typename T>
    bool read(std::string_view key, const nlohmann::json& member, T& out) {
        auto result = read_value(node_.child(key, member), out);
        if (!result) error_ = result.error();
        return result.has_value();
    }

    Node node_;
    std::optional<Error> error_;
};

}  // namespace quorvel::link::json_read
