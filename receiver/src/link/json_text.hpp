#pragma once
// Compact JSON text for what the receiver sends: no white space between
// tokens, members in the order they were inserted, texts as UTF-8 with only
// the quote, the backslash and control characters escaped, and 64-bit floats
// in their shortest form that reads back as the same number, always with a
// fraction or an exponent (2.0, 1.5, 1e-7). A float that is not finite is
// written as null. The phone reads exactly these bytes, so the form is fixed.

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::link {

// Never fails: bytes that are not UTF-8 in a text become U+FFFD.
std::string compact_json(const nlohmann::ordered_json& value);

// The shortest round-trip text of a finite `value`, with ".0" or an exponent.
std::string format_f64(double value);

}  // namespace quorvel::link
