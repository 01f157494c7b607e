// The report's plots as inline SVG, drawn by the station itself: a few bars and lines need no
// charting library, and the page then carries no script at all.
#pragma once

#include <string>
#include <vector>

struct svg_bar {
    std::string label; // escaped by the caller's rule: every text goes through html_text
    double value = 0;
    std::string note; // shown on hover (a <title>)
};

// Text for HTML and SVG: markup characters as entities, control bytes and bytes that are not
// UTF-8 as \xNN.
std::string html_text(const std::string &s);
// Vertical bars over their labels, `max` the top of the scale (0: the largest value).
std::string svg_columns(const std::vector<svg_bar> &bars, double max, const std::string &unit);
// Horizontal bars, the longest first, for a Pareto.
std::string svg_rows(const std::vector<svg_bar> &bars);
// A histogram of sorted values with the limit drawn as a red line (when `has_limit`).
std::string svg_histogram(const std::vector<double> &sorted, bool has_limit, double limit,
                          const std::string &unit);
