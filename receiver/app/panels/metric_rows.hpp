#pragma once
// The two rows the connection-health window is made of: a metric row (a
// heading with the current value over a 60-second sparkline) and a value row
// (a label, explained in a tooltip when there is more to say, and its value
// at the right edge). The window decides which rows exist and their texts;
// these only lay them out and draw them, keeping nothing between frames.
//
// A sample without a value (nothing measured then) breaks the line, so a gap
// in the measurements shows as a gap. The highest point of the minute sits
// at 1/1.15 of the drawable height, never touching the top. The shape and
// the pick under the pointer are plain functions of the samples.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace quorvel::app {

struct MetricSample {
    std::chrono::steady_clock::time_point at;
    std::optional<double> value;
};

inline constexpr float sparkline_height = 40;
inline constexpr float sparkline_span_seconds = 60;

struct SparklineShape {
    bool measuring = false;  // no sample has a value: only the baseline and "Measuring…"
    std::vector<ImVec2> points;           // one per sample with a value, oldest first
    std::vector<std::size_t> point_of;    // for each point, its sample's index
    std::vector<std::vector<ImVec2>> lines;  // runs of two points or more
    std::vector<ImVec2> dots;             // runs of one point
};

// The sparkline of `samples` (oldest first) in `area` at `now`.
SparklineShape sparkline_shape(std::span<const MetricSample> samples, const ImRect& area,
                               std::chrono::steady_clock::time_point now);

// The point nearest to the pointer's x, the earliest on a tie.
std::optional<std::size_t> nearest_point(const std::vector<ImVec2>& points, float x);

// "7.5 Mbps · 3 s ago": the value with `decimals` decimals, the age in whole
// seconds (cut off; 0 for a sample from the future).
std::string sparkline_tooltip(double value, int decimals, std::string_view unit,
                              std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now);

// A heading row (title, value or "—") over the sparkline, full width.
void metric_row(std::string_view title, const std::optional<std::string>& value,
                std::span<const MetricSample> samples, std::string_view unit, int decimals);

// One row: the label (13, `text_weak`, with `explanation` as its tooltip)
// and the value at the right edge (semibold 13).
void health_value_row(std::string_view label, const std::optional<std::string_view>& explanation,
                      std::string_view value);

}  // namespace quorvel::app
