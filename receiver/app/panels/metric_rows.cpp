/*
 * Lays out and draws the metric and value rows. metric_row writes the heading and passes the
 * samples to paint_sparkline, which reserves the space, has sparkline_shape turn samples into
 * screen points, and paints the result. When the pointer is over the graph, nearest_point picks a
 * point and point_of leads back to its sample for the tooltip. The geometry functions take the
 * current time as an argument and draw nothing, so they can be run without a window.
 */
#include "panels/metric_rows.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "theme/palette.hpp"
#include "theme/widgets.hpp"

namespace quorvel::app {
namespace {

double seconds_since(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) {
    if (at >= now) return 0;
    return std::chrono::duration<double>(now - at).count();
}

}  // namespace

SparklineShape sparkline_shape(std::span<const MetricSample> samples, const ImRect& area,
                               std::chrono::steady_clock::time_point now) {
    SparklineShape shape;
    double highest = 0;
    bool any = false;
    for (const MetricSample& sample : samples)
        if (sample.value) {
            // The first value replaces the initial 0 instead of competing with it, so the maximum
            // comes from the samples alone.
            highest = any ? std::max(highest, *sample.value) : *sample.value;
            any = true;
        }
    if (!any) {
        shape.measuring = true;
        return shape;
    }
    // The small floor avoids dividing by zero when every value is 0; such a line lies on the
    // baseline. With a highest value of 30 the scale ends at 34.5, so the peak reaches about 87%
    // of the drawable height.
    const double ymax = std::max(highest, 0.000001) * 1.15;
    const float width = area.GetWidth(), drawable = area.GetHeight() - 4;

    std::vector<ImVec2> run;
    // Closes the current unbroken stretch of values. A single point cannot form a line, so it
    // becomes a dot; an empty run, as after two gaps in a row, adds nothing.
    const auto end_run = [&] {
        if (run.size() >= 2)
            shape.lines.push_back(run);
        else if (run.size() == 1)
            shape.dots.push_back(run.front());
        run.clear();
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const MetricSample& sample = samples[i];
        if (!sample.value) {
            end_run();
            continue;
        }
        // Ages are capped at the span, so older samples gather at the left edge instead of leaving
        // the area. In an area 280 wide, a sample 15 s old sits 70 left of the right edge.
        const double age = std::min(seconds_since(sample.at, now), double(sparkline_span_seconds));
        const ImVec2 point(area.Max.x - static_cast<float>(age / sparkline_span_seconds) * width,
                           area.Max.y - static_cast<float>(*sample.value / ymax) * drawable);
        shape.points.push_back(point);
        // Samples without a value get no point, so point and sample indices drift apart: with
        // values at samples 0 and 2, point 1 maps to sample 2.
        shape.point_of.push_back(i);
        run.push_back(point);
    }
    // The last run has no gap after it to close it; without this call the newest stretch would be
    // missing.
    end_run();
    return shape;
}

std::optional<std::size_t> nearest_point(const std::vector<ImVec2>& points, float x) {
    std::optional<std::size_t> best;
    float best_distance = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float distance = std::abs(points[i].x - x);
        // The strict comparison keeps the earlier point on a tie, and the test for no best yet
        // lets the first point in whatever its distance.
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

std::string sparkline_tooltip(double value, int decimals, std::string_view unit,
                              std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) {
    // duration_cast cuts towards zero, so 3.9 s reads as "3 s ago".
    const auto age = at >= now ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
    return fmt::format("{:.{}f} {} · {} s ago", value, decimals, unit, age);
}

namespace {

void paint_sparkline(std::span<const MetricSample> samples, std::string_view unit, int decimals) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = place_item(ImVec2(width, sparkline_height));
    const ImRect area(at, ImVec2(at.x + width, at.y + sparkline_height));
    // Space is reserved before the visibility test, so a clipped sparkline still takes its height
    // and the rows below do not move. The item has id 0, so hovering is tested on the rectangle.
    ImGui::ItemSize(area);
    if (!ImGui::ItemAdd(area, 0)) return;
    const bool hovered = ImGui::IsMouseHoveringRect(area.Min, area.Max);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddLine(ImVec2(area.Min.x, area.Max.y), area.Max, themed(palette::line), 1);

    // One reading serves both the shape and the tooltip, so the age shown agrees with the point's
    // position.
    const auto now = std::chrono::steady_clock::now();
    const SparklineShape shape = sparkline_shape(samples, area, now);
    if (shape.measuring) {
        const TextLook look{12, palette::text_faint};
        const ImVec2 size = text_size("Measuring…", look);
        paint_text(list, ImVec2(area.GetCenter().x - size.x / 2, area.GetCenter().y - size.y / 2), "Measuring…", look);
        return;
    }
    for (const auto& line : shape.lines)
        list->AddPolyline(line.data(), static_cast<int>(line.size()), themed(palette::accent), ImDrawFlags_None, 2);
    for (const ImVec2& dot : shape.dots) list->AddCircleFilled(dot, 2.5f, themed(palette::accent));
    paint_text(list, area.Min, "60 s", TextLook{10, palette::text_faint});

    if (!hovered) return;
    const auto pick = nearest_point(shape.points, ImGui::GetIO().MousePos.x);
    if (!pick) return;
    const ImVec2 point = shape.points[*pick];
    list->AddLine(ImVec2(point.x, area.Min.y), ImVec2(point.x, area.Max.y), themed(palette::text_weak), 1);
    list->AddCircleFilled(point, 4, themed(palette::accent));
    list->AddCircle(point, 4, themed(palette::window_fill), 0, 2);
    // The value can be dereferenced because only samples that have one receive a point.
    const MetricSample& sample = samples[shape.point_of[*pick]];
    text_tooltip(sparkline_tooltip(*sample.value, decimals, unit, sample.at, now));
}

}  // namespace

void metric_row(std::string_view title, const std::optional<std::string>& value,
                std::span<const MetricSample> samples, std::string_view unit, int decimals) {
    {
        // The inner scope ends the heading row before the sparkline is placed, so the graph starts
        // below it at full width.
        Row row;
        label(title, TextLook{13, palette::text});
        row.set_flow(Flow::RightToLeft);
        strong_text(value ? std::string_view(*value) : std::string_view("—"), 13);
    }
    paint_sparkline(samples, unit, decimals);
}

void health_value_row(std::string_view text, const std::optional<std::string_view>& explanation,
                      std::string_view value) {
    Row row;
    const ImRect rect = label(text, TextLook{13, palette::text_weak});
    // Only the label's own rectangle brings up the explanation, not the value at the right.
    if (explanation && ImGui::IsMouseHoveringRect(rect.Min, rect.Max)) text_tooltip(*explanation);
    row.set_flow(Flow::RightToLeft);
    strong_text(value, 13);
}

}  // namespace quorvel::app
