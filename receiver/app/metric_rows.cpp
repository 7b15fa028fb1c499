/*
 * Turns timed samples into the geometry of a small chart and answers hover questions about it.
 * sparkline_shape places the newest time at the right edge and breaks the line wherever a sample
 * has no value. nearest_point then finds a point by its x, and the shape's point_of leads from
 * that point back to its sample, whose value and time sparkline_tooltip can format.
 */
#include "metric_rows.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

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
            highest = any ? std::max(highest, *sample.value) : *sample.value;
            any = true;
        }
    if (!any) {
        shape.measuring = true;
        return shape;
    }
    // The lower bound keeps the divisor above zero when all values are 0. With a highest value of
    // 100, ymax is 115, so in an area 44 high that sample sits 100 / 115 * 40, about 34.8, above
    // the bottom.
    const double ymax = std::max(highest, 0.000001) * 1.15;
    const float width = area.GetWidth(), drawable = area.GetHeight() - 4;

    std::vector<ImVec2> run;
    // Closes the current run: two or more points make a line, a lone point becomes a dot since it
    // has no segment to draw.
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
        // Samples older than the span are held at the left edge, not dropped.
        const double age = std::min(seconds_since(sample.at, now), double(sparkline_span_seconds));
        const ImVec2 point(area.Max.x - static_cast<float>(age / sparkline_span_seconds) * width,
                           area.Max.y - static_cast<float>(*sample.value / ymax) * drawable);
        shape.points.push_back(point);
        // Samples without a value add no point, so point and sample indices can differ.
        shape.point_of.push_back(i);
        run.push_back(point);
    }
    end_run();
    return shape;
}

std::optional<std::size_t> nearest_point(const std::vector<ImVec2>& points, float x) {
    std::optional<std::size_t> best;
    float best_distance = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float distance = std::abs(points[i].x - x);
        // The strict comparison lets the earlier point win a tie.
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

std::string sparkline_tooltip(double value, int decimals, std::string_view unit,
                              std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now) {
    // Whole seconds, cut off: 1.9 s shows as 1.
    const auto age = at >= now ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
    return fmt::format("{:.{}f} {} · {} s ago", value, decimals, unit, age);
}

}  // namespace quorvel::app
