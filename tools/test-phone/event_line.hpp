#pragma once
// The test phone's report: one line per event on standard output, such as
//   event=hello protocol=2 name="Office PC" app="Quorvel Receiver"
// A value is written bare when it is a plain word, otherwise in double quotes
// with \" \\ \n \r \t and \xHH escapes, so any text fits on one line and
// `parse_event_line` gives back exactly what `format_event_line` was given.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::phone {

using EventFields = std::vector<std::pair<std::string, std::string>>;

struct Event {
    std::string name;
    std::map<std::string, std::string> fields;

    // The field's value, or "" when the event has none.
    std::string get(const std::string& key) const;
    bool has(const std::string& key) const { return fields.contains(key); }
};

std::string format_event_line(std::string_view name, const EventFields& fields);
// Absent when the line is not an event line.
std::optional<Event> parse_event_line(std::string_view line);

// Writes one event line to standard output and flushes it; safe from any thread.
void print_event(std::string_view name, const EventFields& fields = {});

}  // namespace quorvel::phone
