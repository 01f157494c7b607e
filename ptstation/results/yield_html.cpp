// The report as one HTML page: no script, no request, every text from the store escaped.
#include <cstdio>
#include <ctime>
#include <map>

#include "svg.h"
#include "yield.h"

namespace
{

// Nothing may be fetched: inline styles and the SVG in the page are all it shows.
const char *const PAGE_HEAD =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
    "style-src 'unsafe-inline'; img-src data:; form-action 'none'; base-uri 'none'\">\n"
    "<title>ptstation yield report</title>\n<style>\n"
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}"
    "td.n{text-align:right}.pass{color:#070}.fail{color:#b00}.error{color:#a60}"
    "section.board{margin-bottom:1em}\n</style></head><body>\n";

// Picks the form in which wall() writes a time. The short forms fit under a bar of the plot and
// leave out what the bars share or nearly share: day has no year, hour has no month.
enum class when { full, day, hour };

// Writes milliseconds since 1970 as UTC, whatever the time zone of the machine, which is why the
// page can label its times UTC. For example 5400000 ms gives "1970-01-01 01:30:00" in full,
// "01-01" as a day and "01 01:00" as an hour.
std::string wall(long long ms, when form)
{
    // Whole seconds: the division drops the milliseconds, so 1999 becomes 1.
    time_t sec = static_cast<time_t>(ms / 1000);
    tm t;
    gmtime_r(&sec, &t);
    char b[40];
    switch (form) {
    case when::full: strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &t); break;
    case when::day: strftime(b, sizeof b, "%m-%d", &t); break;
    case when::hour: strftime(b, sizeof b, "%d %H:00", &t); break;
    }
    return b;
}

// The text goes in as it stands, which lets boards() put a link in a cell. The caller must
// therefore pass anything from the store through html_text() first; cls and id are not escaped
// either.
std::string cell(const std::string &text, const char *cls = nullptr, const char *id = nullptr)
{
    std::string s = "<td";
    if (cls) s += std::string(" class=\"") + cls + "\"";
    if (id) s += std::string(" id=\"") + id + "\"";
    return s + ">" + text + "</td>";
}

// A count, aligned right by class "n". Mind the second argument: here it is the id, while in the
// overload for text it is the class.
std::string cell(long v, const char *id = nullptr)
{
    return cell(std::to_string(v), "n", id);
}

// The verdict becomes a class name only when it is one of the three words the style sheet colours.
// Any other verdict is still shown, escaped and without a class, so stored text never reaches the
// attribute.
std::string verdict_cell(const std::string &v)
{
    bool known = v == "pass" || v == "fail" || v == "error";
    return cell(html_text(v), known ? v.c_str() : nullptr);
}

std::string summary(const yield_report &r)
{
    std::string s = "<h1>Yield report</h1>\n<p>Store: " + html_text(r.source) + " (version " +
                    std::to_string(r.version) + ")";
    // Without runs there is no first or last time to show, so the sentence ends after the version.
    if (!r.runs.empty())
        s += "; runs from " + wall(r.first_ms, when::full) + " to " + wall(r.last_ms, when::full) +
             " UTC";
    s += "</p>\n<table id=\"summary\">";
    s += "<tr><th>boards tested</th>" + cell(r.boards, "boards") + "</tr>";
    // The share and the count it comes from stand in two cells, each with its own id. With no
    // boards the share reads "-".
    s += "<tr><th>first-pass yield</th>" +
         cell(percent(r.first_pass, r.boards), "n", "first-pass") +
         cell(r.first_pass, "first-pass-count") + "</tr>";
    s += "<tr><th>final yield</th>" + cell(percent(r.final_pass, r.boards), "n", "final") +
         cell(r.final_pass, "final-count") + "</tr>";
    s += "<tr><th>runs</th>" + cell(static_cast<long>(r.runs.size()), "runs") + "</tr>";
    s += "<tr><th>runs without an id</th>" + cell(r.runs_without_id, "without-id") + "</tr>";
    s += "<tr><th>error runs</th>" + cell(r.error_runs, "error-runs") + "</tr></table>\n";
    return s;
}

// Pass share of the runs judged in each hour, or each day when they span more than two days.
std::string yield_plot(const yield_report &r)
{
    if (r.runs.empty()) return "";
    // Strictly more than two days: runs spanning exactly 48 hours are still plotted by the hour.
    bool daily = r.last_ms - r.first_ms > 2 * 86400000LL;
    long long step = daily ? 86400000LL : 3600000LL;
    std::map<long long, std::pair<long, long>> buckets; // passed, judged
    for (const report_run &run : r.runs) {
        // Skipping before the bucket is touched means a bucket exists only once a run is counted
        // in it, so the division further down never has 0 below. A period without judged runs gets
        // no bar at all.
        if (!run.has_board || run.verdict == "error") continue;
        // The division numbers the UTC hours or days since 1970. By the hour, a run at 7500000 ms
        // falls in bucket 2, which is labelled from 2 * 3600000 ms as "01 02:00".
        auto &b = buckets[run.started_ms / step];
        // The comparison adds 1 for a pass and 0 otherwise; both count as judged.
        b.first += run.verdict == "pass";
        ++b.second;
    }
    std::vector<svg_bar> bars;
    // The map is walked in key order, so the bars come out in time order.
    for (const auto &b : buckets)
        bars.push_back(
            {wall(b.first * step, daily ? when::day : when::hour),
             100.0 * static_cast<double>(b.second.first) / static_cast<double>(b.second.second),
             std::to_string(b.second.first) + " of " + std::to_string(b.second.second) +
                 " runs passed"});
    return std::string("<h2>Yield per ") + (daily ? "day" : "hour") +
           " (runs that passed, of those judged)</h2>\n" + svg_columns(bars, 100, " %") + "\n";
}

std::string tests_table(const yield_report &r)
{
    std::string s = "<h2>Tests</h2>\n<table id=\"tests\"><tr><th>test</th><th>pass</th>"
                    "<th>fail</th><th>error</th><th>skipped</th></tr>";
    for (const report_test &t : r.tests)
        s += "<tr>" + cell(html_text(t.name)) + cell(t.pass) + cell(t.fail) + cell(t.error) +
             cell(t.skipped) + "</tr>";
    return s + "</table>\n";
}

std::string pareto(const yield_report &r)
{
    std::string s = "<h2>Failure Pareto</h2>\n";
    std::vector<svg_bar> bars;
    // The list comes most frequent first, so the chart takes its 15 top entries; the table below
    // it still lists them all.
    for (size_t i = 0; i < r.pareto.size() && i < 15; ++i)
        bars.push_back({r.pareto[i].test + ": " + r.pareto[i].message,
                        static_cast<double>(r.pareto[i].count), r.pareto[i].message});
    if (!bars.empty()) s += svg_rows(bars) + "\n";
    s += "<table id=\"pareto\"><tr><th>count</th><th>verdict</th><th>test</th><th>message</th>"
         "</tr>";
    for (const report_failure &p : r.pareto)
        s += "<tr>" + cell(p.count) + verdict_cell(p.verdict) + cell(html_text(p.test)) +
             cell(html_text(p.message)) + "</tr>";
    return s + "</table>\n";
}

std::string measures(const yield_report &r)
{
    std::string s = "<h2>Measurements</h2>\n<table id=\"measurements\"><tr><th>name</th>"
                    "<th>unit</th><th>n</th><th>min</th><th>median</th><th>max</th>"
                    "<th>limit</th><th>near</th><th>outside</th></tr>";
    for (const report_measure &m : r.measures)
        s += "<tr>" + cell(html_text(m.name)) + cell(html_text(m.unit)) + cell(m.count) +
             cell(number(m.min), "n") + cell(number(m.median), "n") + cell(number(m.max), "n") +
             cell(html_text(m.limit_text)) + cell(m.near) + cell(m.outside) + "</tr>";
    s += "</table>\n";
    // One histogram for each row of the table, in the same order. The bound goes along with
    // has_limit because it means something only when limit_text could be read as a limit.
    for (const report_measure &m : r.measures)
        s += "<h3>" + html_text(m.name) + (m.unit.empty() ? "" : " (" + html_text(m.unit) + ")") +
             "</h3>\n" +
             svg_histogram(m.values, m.has_limit, m.limit.bound,
                           m.unit.empty() ? "" : " " + m.unit) +
             "\n";
    return s;
}

// Builds the overview table first, giving each board a numbered anchor, then one history section
// per board that the links lead to.
std::string boards(const yield_report &r)
{
    std::map<std::string, size_t> anchor;
    std::string s = "<h2>Boards</h2>\n<table id=\"boards\"><tr><th>board</th><th>runs</th>"
                    "<th>first run</th><th>last run</th></tr>";
    for (const report_board &b : r.board_list) {
        // Taken before the insertion below adds the board, so numbering starts at 0: the first
        // board links to "#b0", the second to "#b1". A number also keeps the id's own characters
        // out of the link target.
        size_t n = anchor.size();
        anchor[b.board] = n;
        std::string link = "<a href=\"#b" + std::to_string(n) + "\">" + html_text(b.board) + "</a>";
        s += "<tr>" + cell(link) + cell(b.runs) + verdict_cell(b.first_pass ? "pass" : "fail") +
             verdict_cell(b.last_pass ? "pass" : "fail") + "</tr>";
    }
    s += "</table>\n<h2>Board histories</h2>\n";
    std::map<std::string, std::string> history;
    // Runs are sorted by board and then start time, so appending rows keeps each history in time
    // order. Runs without a board id have no section to go to.
    for (const report_run &run : r.runs) {
        if (!run.has_board) continue;
        std::string row = "<tr>" + cell(wall(run.started_ms, when::full)) +
                          verdict_cell(run.verdict) + cell(html_text(run.socket)) +
                          cell(html_text(run.host)) + "<td>";
        // Failed tests come first, one per line, then the station's own trouble if there was any.
        for (const std::string &f : run.failed)
            row += html_text(f) + "<br>";
        if (!run.trouble.empty()) row += "station: " + html_text(run.trouble);
        history[run.board] += row + "</td></tr>";
    }
    for (const auto &h : history) {
        // Looked up with find, since indexing would insert a missing board with number 0 and
        // repeat the first board's anchor. A board absent from the table gets its section without
        // an id.
        auto it = anchor.find(h.first);
        std::string id = it == anchor.end() ? "" : " id=\"b" + std::to_string(it->second) + "\"";
        s += "<section class=\"board\"" + id + "><h3>" + html_text(h.first) +
             "</h3><table><tr><th>started (UTC)</th><th>verdict</th><th>socket</th>"
             "<th>station</th><th>what went wrong</th></tr>" +
             h.second + "</table></section>\n";
    }
    return s;
}

} // namespace

// Joins the sections in reading order; the head opens the body that is closed here. The report
// should have been read with `whole` set, or the histograms have no values and the histories no
// failures.
std::string html_report(const yield_report &r)
{
    return PAGE_HEAD + summary(r) + yield_plot(r) + tests_table(r) + pareto(r) + measures(r) +
           boards(r) + "</body></html>\n";
}
