// Inline SVG for the report: a fixed frame, bars scaled into it, every text escaped.
#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "record.h"

namespace
{

// svg_columns and svg_histogram plot inside these margins plus 10 units on the right, which leaves
// 720 - 50 - 10 = 660 by 220 - 40 - 10 = 170 units. svg_rows takes only WIDTH from here and works
// out its own height.
constexpr int WIDTH = 720, HEIGHT = 220, LEFT = 50, BOTTOM = 40, TOP = 10;
constexpr int HISTOGRAM_BINS = 30;

// Four significant digits, for values a reader sees: 3.30012 becomes 3.3 and 123456 becomes
// 1.235e+05. Coordinates go through px instead, which keeps a fixed point and one decimal.
std::string num(double v)
{
    char b[40];
    snprintf(b, sizeof b, "%.4g", v);
    return b;
}

std::string px(double v)
{
    char b[40];
    snprintf(b, sizeof b, "%.1f", v);
    return b;
}

std::string frame_open(int height)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(WIDTH) +
           "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(WIDTH) +
           " " + std::to_string(height) + "\" role=\"img\">";
}

} // namespace

std::string html_text(const std::string &s)
{
    // Entities are appended to a second string, so the & of one is not escaped again. Both kinds
    // of quote are replaced too, which lets the result stand inside an attribute as well as
    // between tags.
    std::string line = one_line(s);
    std::string out;
    for (char c : line) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string svg_columns(const std::vector<svg_bar> &bars, double max, const std::string &unit)
{
    // A value above the given `max` raises the scale, so the tallest bar ends at the top of the
    // plot instead of leaving the frame.
    for (const svg_bar &b : bars)
        max = std::max(max, b.value);
    // Without bars, or with nothing but zeros, the scale would be 0 and the heights below would
    // divide by it.
    if (max <= 0) max = 1;
    std::string s = frame_open(HEIGHT);
    double plot_h = HEIGHT - BOTTOM - TOP, plot_w = WIDTH - LEFT - 10;
    s += "<line x1=\"" + std::to_string(LEFT) + "\" y1=\"" + px(TOP + plot_h) + "\" x2=\"" +
         std::to_string(WIDTH - 10) + "\" y2=\"" + px(TOP + plot_h) + "\" stroke=\"#444\"/>";
    s += "<text x=\"4\" y=\"" + std::to_string(TOP + 10) + "\" font-size=\"11\">" + num(max) +
         html_text(unit) + "</text>";
    double slot = bars.empty() ? plot_w : plot_w / static_cast<double>(bars.size());
    // Thins the labels so that they do not run into each other: up to 23 bars each get one, while
    // 100 bars give 100 / 12 = 8, a label under every eighth bar.
    size_t label_every = std::max<size_t>(1, bars.size() / 12);
    for (size_t i = 0; i < bars.size(); ++i) {
        // SVG counts y downwards, so a bar starts at its top edge, TOP + plot_h - h. With a scale
        // of 200, a value of 50 is 42.5 high and starts at y = 137.5.
        double h = plot_h * bars[i].value / max, x = LEFT + slot * static_cast<double>(i);
        s += "<rect x=\"" + px(x + slot * 0.1) + "\" y=\"" + px(TOP + plot_h - h) + "\" width=\"" +
             px(slot * 0.8) + "\" height=\"" + px(h) + "\" fill=\"#3b7dd8\"><title>" +
             html_text(bars[i].label) + ": " + html_text(bars[i].note) + "</title></rect>";
        if (i % label_every == 0)
            s += "<text x=\"" + px(x) + "\" y=\"" + px(TOP + plot_h + 14) + "\" font-size=\"10\">" +
                 html_text(bars[i].label) + "</text>";
    }
    return s + "</svg>";
}

std::string svg_rows(const std::vector<svg_bar> &bars)
{
    constexpr int ROW = 22, LABEL = 330;
    // An empty list still gets the height of one row, 22 + 10 = 32, so the frame stays a valid
    // picture. Rows are drawn in the order given; nothing is sorted here.
    int height = std::max(ROW, ROW * static_cast<int>(bars.size())) + 10;
    double max = 0;
    for (const svg_bar &b : bars)
        max = std::max(max, b.value);
    if (max <= 0) max = 1;
    std::string s = frame_open(height);
    // The 60 units kept on the right hold the number written after each bar: the longest bar ends
    // at 330 + 330 = 660 and its number starts at 664.
    double plot_w = WIDTH - LABEL - 60;
    for (size_t i = 0; i < bars.size(); ++i) {
        int y = 5 + ROW * static_cast<int>(i);
        double w = plot_w * bars[i].value / max;
        // The label is cut before it is escaped; cutting afterwards could split an entity such as
        // &amp; in the middle.
        s += "<text x=\"4\" y=\"" + std::to_string(y + 15) + "\" font-size=\"11\">" +
             html_text(bars[i].label.substr(0, 60)) + "</text>";
        s += "<rect x=\"" + std::to_string(LABEL) + "\" y=\"" + std::to_string(y + 3) +
             "\" width=\"" + px(w) + "\" height=\"" + std::to_string(ROW - 6) +
             "\" fill=\"#d8573b\"><title>" + html_text(bars[i].note) + "</title></rect>";
        s += "<text x=\"" + px(LABEL + w + 4) + "\" y=\"" + std::to_string(y + 15) +
             "\" font-size=\"11\">" + num(bars[i].value) + "</text>";
    }
    return s + "</svg>";
}

std::string svg_histogram(const std::vector<double> &sorted, bool has_limit, double limit,
                          const std::string &unit)
{
    if (sorted.empty()) return "";
    // The range is taken from the two ends, so the values must already be in ascending order.
    double lo = sorted.front(), hi = sorted.back();
    // The range is stretched to take in the limit, so its line falls inside the plot even when
    // every value lies on one side of it.
    if (has_limit) {
        lo = std::min(lo, limit);
        hi = std::max(hi, limit);
    }
    // Equal values would give a range of zero width and a division by zero below; a single value
    // of 5 is shown from 4.5 to 5.5.
    if (hi <= lo) {
        lo -= 0.5;
        hi += 0.5;
    }
    // Adds 2 % of room at each end. The span must be computed before `lo` moves: 0 to 10 gives a
    // span of 10.4 from -0.2, and the value 10 then falls in bin 29, the last.
    double span = (hi - lo) * 1.04;
    lo -= (hi - lo) * 0.02;
    std::vector<long> bins(HISTOGRAM_BINS, 0);
    for (double v : sorted) {
        auto b = static_cast<long>((v - lo) / span * HISTOGRAM_BINS);
        bins[static_cast<size_t>(std::clamp(b, 0L, static_cast<long>(HISTOGRAM_BINS - 1)))]++;
    }
    // At least 1, since every value was put in some bin and the empty case has returned already;
    // the heights can be divided by it.
    long top = *std::max_element(bins.begin(), bins.end());
    double plot_h = HEIGHT - BOTTOM - TOP, plot_w = WIDTH - LEFT - 10;
    double slot = plot_w / HISTOGRAM_BINS;
    std::string s = frame_open(HEIGHT);
    s += "<text x=\"4\" y=\"" + std::to_string(TOP + 10) + "\" font-size=\"11\">" +
         std::to_string(top) + "</text>";
    for (size_t i = 0; i < bins.size(); ++i) {
        double h = plot_h * static_cast<double>(bins[i]) / static_cast<double>(top);
        double from = lo + span * static_cast<double>(i) / HISTOGRAM_BINS;
        s += "<rect x=\"" + px(LEFT + slot * static_cast<double>(i)) + "\" y=\"" +
             px(TOP + plot_h - h) + "\" width=\"" + px(slot - 1) + "\" height=\"" + px(h) +
             "\" fill=\"#3b7dd8\"><title>" + num(from) + " to " +
             num(from + span / HISTOGRAM_BINS) + html_text(unit) + ": " + std::to_string(bins[i]) +
             "</title></rect>";
    }
    // Five axis labels at the quarters of the widened range, so for values from 0 to 10 they read
    // -0.2, 2.4, 5, 7.6 and 10.2.
    for (int i = 0; i <= 4; ++i) {
        double v = lo + span * i / 4;
        s += "<text x=\"" + px(LEFT + plot_w * i / 4 - 10) + "\" y=\"" + px(TOP + plot_h + 14) +
             "\" font-size=\"10\">" + num(v) + "</text>";
    }
    if (has_limit) {
        double x = LEFT + plot_w * (limit - lo) / span;
        s += "<line class=\"limit\" x1=\"" + px(x) + "\" y1=\"" + std::to_string(TOP) + "\" x2=\"" +
             px(x) + "\" y2=\"" + px(TOP + plot_h) + "\" stroke=\"#c00\" stroke-width=\"2\"/>";
        s += "<text x=\"" + px(x + 3) + "\" y=\"" + px(TOP + plot_h + 30) +
             "\" font-size=\"11\" fill=\"#c00\">limit " + num(limit) + html_text(unit) + "</text>";
    }
    return s + "</svg>";
}
