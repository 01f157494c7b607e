// The station's measurements: which of pt's lines each figure stands in, and reading them
// from the lines a test printed.
#include "measure.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <time.h>
#include <utility>

// Turns the recognised lines of a test into named figures and holds them to the profile's limits.
// take_measurements is the way in for a finished test: measure_part goes through the table,
// read_figure gets each value from the part's hits, and hold_to_limit compares it and may change
// the test's result. Figures are matched to limits by name alone, which is why names must be
// unique. The remaining functions put figures and printed lines into words for messages and
// reports.
bool within_limit(const limit &l, double v)
{
    switch (l.op) {
    case limit_op::ge: return v >= l.bound;
    case limit_op::gt: return v > l.bound;
    case limit_op::le: return v <= l.bound;
    case limit_op::lt: return v < l.bound;
    // An exact comparison of doubles: a figure that differs from the bound only past the sixth
    // decimal prints the same and still fails.
    case limit_op::eq: return v == l.bound;
    case limit_op::ne: return v != l.bound;
    }
    return false;
}

// Returns how many characters the operator takes, so the caller can go on to read the bound behind
// it: ">=40" gives ge and 2, ">40" gives gt and 1. Without an operator it returns 0 and leaves *op
// alone.
size_t limit_op_at(const char *text, limit_op *op)
{
    // Two-character operators first: ">=" is not ">" followed by "=".
    static const std::pair<const char *, limit_op> ops[] = {
        {">=", limit_op::ge}, {"<=", limit_op::le}, {"==", limit_op::eq},
        {"!=", limit_op::ne}, {">", limit_op::gt},  {"<", limit_op::lt}};
    for (const auto &[t, o] : ops) {
        size_t n = strlen(t);
        if (strncmp(text, t, n) != 0) continue;
        *op = o;
        return n;
    }
    return 0;
}

using enum pt_test;
using enum measure_from;

// After name and unit come the two kinds of test that yield the figure, how it is read, the text
// and capture it stands in, the alarm pair, and the totals text and capture that override it.
// TEXT_COUNT means no such text and pair -1 means no pair is asked for. alarm1.passes counts pass
// lines of pair 1, unless a totals line for pair 1 gives the number in capture 2. Row order is the
// order of figures in the records.
static constexpr measure_row MEASURES[] = {
    {"sd.size_gb", "GB", SD, SD, value, TXT_SD_TOTAL, 0, -1, TEXT_COUNT, -1,
     "the card's partition size"},
    {"sd.free_gb", "GB", SD, SD, value, TXT_SD_FREE, 0, -1, TEXT_COUNT, -1, "its free space"},
    {"sd.write_mbps", "MB/s", SD, SD, value, TXT_SD_WRITE_SPEED, 0, -1, TEXT_COUNT, -1,
     "write speed"},
    {"sd.read_mbps", "MB/s", SD, SD, value, TXT_SD_READ_SPEED, 0, -1, TEXT_COUNT, -1, "read speed"},
    {"sd.tested_mb", "MB", SD, SD, value, TXT_SD_SUMMARY, 0, -1, TEXT_COUNT, -1,
     "data written and read back"},
    {"sd.errors", "bytes", SD, SD, value, TXT_SD_SUMMARY, 1, -1, TEXT_COUNT, -1,
     "bytes read back wrong"},
    {"rs485.sent", "", RS485, RS485, lines, TXT_RS485_SENT, 0, -1, TEXT_COUNT, -1, "frames sent"},
    {"rs485.send_failures", "", RS485, RS485, lines, TXT_RS485_SEND_FAILED, 0, -1, TEXT_COUNT, -1,
     "frames that could not be sent"},
    {"rs485.errors", "", RS485, RS485, value, TXT_RS485_TOTALS, 0, -1, TEXT_COUNT, -1,
     "pt's error count"},
    {"rs485.hand_over", "", RS485, RS485, hand_over, TEXT_COUNT, 0, -1, TEXT_COUNT, -1,
     "1 when the main application answered both hand-over commands"},
    {"rtc.readings", "", RTC, RTC, lines, TXT_RTC_READING, 0, -1, TEXT_COUNT, -1, "clock readings"},
    {"rtc.first", "s", RTC, RTC, rtc_first, TXT_RTC_READING, 0, -1, TEXT_COUNT, -1,
     "the first reading, seconds since 1970-01-01 00:00:00 as the board's clock reads"},
    {"rtc.last", "s", RTC, RTC, rtc_last, TXT_RTC_READING, 0, -1, TEXT_COUNT, -1,
     "the last reading, likewise"},
    {"rtc.advanced", "s", RTC, RTC, rtc_advanced, TXT_RTC_READING, 0, -1, TEXT_COUNT, -1,
     "seconds the clock advanced from the first reading to the last"},
    {"alarm1.passes", "", ALARM1, ALARM2, lines, TXT_ALARM_CYCLE_PASS, 0, 1, TXT_ALARM_TOTALS, 2,
     "alarm pair 1: cycles passed (loop form)"},
    {"alarm1.failures", "", ALARM1, ALARM2, failures, TEXT_COUNT, 0, 1, TXT_ALARM_TOTALS, 3,
     "alarm pair 1: failures (loop form)"},
    {"alarm2.passes", "", ALARM2, ALARM2, lines, TXT_ALARM_CYCLE_PASS, 0, 2, TXT_ALARM_TOTALS, 2,
     "alarm pair 2: cycles passed"},
    {"alarm2.failures", "", ALARM2, ALARM2, failures, TEXT_COUNT, 0, 2, TXT_ALARM_TOTALS, 3,
     "alarm pair 2: failures"},
    {"front_pin.passes", "", FRONT_RESET, FRONT_RESET, lines, TXT_FRONT_MATCH, 0, -1,
     TXT_FRONT_TOTALS, 0, "front-end reset pin: reads that matched"},
    {"front_pin.failures", "", FRONT_RESET, FRONT_RESET, failures, TEXT_COUNT, 0, -1,
     TXT_FRONT_TOTALS, 1, "front-end reset pin: failures"},
    {"restore_pin.passes", "", RESTORE, RESTORE, lines, TXT_RESTORE_READ, 0, -1, TXT_RESTORE_TOTALS,
     0, "restore-defaults pin: reads"},
    {"restore_pin.failures", "", RESTORE, RESTORE, failures, TEXT_COUNT, 0, -1, TXT_RESTORE_TOTALS,
     1, "restore-defaults pin: failures"},
    {"board.frontend", "", INFO, INFO, value, TXT_INFO_TYPE, 0, -1, TEXT_COUNT, -1,
     "front-end type"},
    {"board.ir", "", INFO, INFO, value, TXT_INFO_IR, 0, -1, TEXT_COUNT, -1, "infrared (1, 0)"},
    {"board.lens", "", INFO, INFO, value, TXT_INFO_LENS, 0, -1, TEXT_COUNT, -1,
     "motorised lens type"},
    {"board.wifi", "", INFO, INFO, value, TXT_INFO_WIFI, 0, -1, TEXT_COUNT, -1, "Wi-Fi (1, 0)"},
    {"board.audio", "", INFO, INFO, value, TXT_INFO_AUDIO, 0, -1, TEXT_COUNT, -1, "audio (1, 0)"},
    {"board.local_output", "", INFO, INFO, value, TXT_INFO_LOCAL, 0, -1, TEXT_COUNT, -1,
     "local video output (1, 0)"},
};
const span_of<measure_row> measure_table = {MEASURES, static_cast<int>(std::size(MEASURES))};

static constexpr bool names_unique()
{
    for (size_t i = 0; i < std::size(MEASURES); ++i)
        for (size_t j = i + 1; j < std::size(MEASURES); ++j)
            if (std::string_view(MEASURES[i].name) == MEASURES[j].name) return false;
    return true;
}
static_assert(names_unique(), "each measurement has a name of its own");

// Null for an unknown name, which callers must check. The row belongs to the static table and
// stays valid for the whole run.
const measure_row *find_measure(const std::string &name)
{
    for (const measure_row &m : measure_table)
        if (name == m.name) return &m;
    return nullptr;
}

bool measured_by(const measure_row &m, test_kind kind, alarm_form form)
{
    // `also` lets a second kind of test yield the same figure: the alarm1 rows are read in ALARM2
    // tests as well. Rows for a single kind name it twice.
    if (kind != m.kind && kind != m.also) return false;
    // The trigger form prints its verdict alone: no cycles to count.
    return !(kind == ALARM1 && form == alarm_form::trigger);
}

static bool of_pair(const hit &h, signed char pair)
{
    // The pair number is a line's first capture and has to be numeric; a line without one belongs
    // to no pair. A negative pair accepts every line.
    return pair < 0 || (h.caps.count > 0 && !h.caps.is_text[0] && h.caps.value[0] == pair);
}

static double reading_seconds(const match_caps &c)
{
    // The captures must be year, month, day, hour, minute, second. tm counts years from 1900 and
    // months from 0, so 2024 and 1 become 124 and 0. timegm applies no time zone, so a
    // daylight-saving change on the host cannot shift the difference between two readings.
    tm t = {};
    t.tm_year = static_cast<int>(c.value[0]) - 1900;
    t.tm_mon = static_cast<int>(c.value[1]) - 1;
    t.tm_mday = static_cast<int>(c.value[2]);
    t.tm_hour = static_cast<int>(c.value[3]);
    t.tm_min = static_cast<int>(c.value[4]);
    t.tm_sec = static_cast<int>(c.value[5]);
    return static_cast<double>(timegm(&t));
}

static bool is_failure(const hit &h)
{
    return h.role == rule_role::fail_line;
}

// The figure, or false when the test printed none; *times gets how often it was printed.
static bool read_figure(const measure_row &m, const part_state &p, double *v, int *times)
{
    *times = 0;
    // The pointers lead into p.hits, which must not change while they are in use.
    std::vector<const hit *> readings;
    int counted = 0;
    for (const hit &h : p.hits) {
        // If the totals line was printed more than once, the last one sets *v and *times tells the
        // caller, who then drops the figure. The capture's index is checked against the line's
        // count before it is read.
        if (m.total != TEXT_COUNT && h.text == m.total && of_pair(h, m.pair) &&
            m.total_cap < h.caps.count) {
            ++*times;
            *v = static_cast<double>(h.caps.value[m.total_cap]);
        }
        if (!of_pair(h, m.pair)) continue;
        // Failures are recognised by the role of the rule that matched, not by one text, so
        // different failure lines add up to one count.
        if (m.from == failures ? is_failure(h) : h.text == m.text) {
            ++counted;
            readings.push_back(&h);
        }
    }
    if (*times > 0) return true; // pt's own count stands over what the station counted
    switch (m.from) {
    case lines:
    case failures:
        *v = counted;
        *times = 1;
        // Zero is a real figure here: a test that printed no failure line has 0 failures, and a
        // limit can be held to that. *times is 1 however many lines were counted, since the count
        // itself is a single figure.
        return true;
    case value:
        // The first reading is used, but *times carries how many there were, so measure_part can
        // drop a figure that was printed twice.
        if (readings.empty() || m.cap >= readings.front()->caps.count) return false;
        *times = static_cast<int>(readings.size());
        *v = readings.front()->caps.real[m.cap];
        return true;
    case rtc_first:
    case rtc_last:
    case rtc_advanced: {
        // One reading is enough: first and last are then the same and the advance is 0. Readings
        // of 12:00:00 and 12:00:05 on one day give 5; a clock that ran backwards gives a negative
        // number.
        if (readings.empty()) return false;
        double first = reading_seconds(readings.front()->caps);
        double last = reading_seconds(readings.back()->caps);
        *v = m.from == rtc_first ? first : m.from == rtc_last ? last : last - first;
        *times = 1;
        return true;
    }
    // measure_part takes this figure from the hand-over's printed lines before it would call
    // read_figure, so no hit is looked up for it.
    case hand_over: return false;
    }
    return false;
}

bool hand_over_answered(const std::vector<std::string> &utf8_lines)
{
    // A connection refused by the main application, or the command missing from the shell.
    static const char *const TROUBLE[] = {"connect failre",    "not found",  "No such file",
                                          "Permission denied", "can't open", "can't execute"};
    std::string all;
    for (const std::string &l : utf8_lines)
        all += l + "\n";
    // Silence counts as no answer: at least one character other than a space, tab or newline must
    // have been printed.
    if (all.find_first_not_of(" \t\n") == std::string::npos) return false;
    // The texts are searched for anywhere in the output, case included. The newline put after each
    // line keeps a match from running across two lines.
    for (const char *t : TROUBLE)
        if (all.find(t) != std::string::npos) return false;
    return true;
}

void measure_part(const part_state &p, std::vector<measurement> *out, std::string *twice)
{
    if (!p.started) return;
    for (const measure_row &m : measure_table) {
        if (!measured_by(m, p.kind, p.form)) continue;
        measurement x;
        x.name = m.name;
        x.unit = m.unit;
        if (m.from == hand_over) {
            // True and false become 1 and 0, so a profile can set a limit on this figure like any
            // other.
            x.value =
                hand_over_answered(p.hand_over_before) && hand_over_answered(p.hand_over_after);
            out->push_back(x);
            continue;
        }
        int times = 0;
        // A number past a double's range is no figure a limit can be held to.
        if (!read_figure(m, p, &x.value, &times) || !std::isfinite(x.value)) continue;
        // Neither value is picked when a figure was printed more than once. Its name and count go
        // into *twice, as in "sd.read_mbps printed 2 times", which hold_to_limit can then give as
        // the reason.
        if (times > 1) {
            *twice += std::string(twice->empty() ? "" : ", ") + m.name + " printed " +
                      std::to_string(times) + " times";
            continue;
        }
        out->push_back(x);
    }
}

std::string measure_value_text(double v)
{
    // JSON has no infinity or NaN, and json_measurement writes this text as it stands.
    if (!std::isfinite(v)) return "null";
    char b[64];
    snprintf(b, sizeof b, "%.6f", v);
    std::string s = b;
    // Takes off trailing zeros but stops at the point: 84.300000 becomes 84.3, and 100.000000
    // becomes "100.", which loses its point on the next line. A tiny negative value rounds to
    // "-0", which is turned into 0.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

// "sd.write_mbps = 84.3 MB/s"
static std::string figure_text(const measurement &m)
{
    return m.name + " = " + measure_value_text(m.value) + (m.unit.empty() ? "" : " ") + m.unit;
}

std::string measurement_text(const measurement &m)
{
    std::string s = figure_text(m);
    // With several limits on one figure, m.limit lists them all and "kept" means that every one of
    // them was.
    if (!m.limit.empty()) s += " (limit " + m.limit + (m.within ? ": kept)" : ": NOT kept)");
    return s;
}

std::string joined_lines(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += (s.empty() ? "" : " / ") + l;
    return s;
}

static std::string quoted_lines(const std::vector<std::string> &lines)
{
    std::string s = joined_lines(lines);
    return s.empty() ? "(nothing)" : "\"" + s + "\"";
}

static void hand_over_warning(test_record *t)
{
    // Only a warning: the test's result stays as it is, and a limit on rs485.hand_over is what
    // could fail it. Comparing with 0 is exact because the value was made from a bool.
    for (const measurement &m : t->measurements)
        if (m.name == "rs485.hand_over" && m.value == 0)
            t->warning = "the RS-485 hand-over did not run (the main application did not answer): "
                         "release printed " +
                         quoted_lines(t->part.hand_over_before) + ", retake printed " +
                         quoted_lines(t->part.hand_over_after);
}

// The test fails on this limit when pt passed it; a failure already there gets it added.
static void outside_limit(part_state *p, const std::string &why)
{
    if (p->result == outcome::pass) {
        p->result = outcome::fail;
        p->message = why;
    } else if (p->result == outcome::fail) {
        p->message += "; " + why;
    }
    // Comes after the branches so that it covers both a pass just turned into a failure and a test
    // that had already failed. Skipped tests and errors are left untouched.
    if (p->result == outcome::fail) p->failures.push_back(why);
}

static void hold_to_limit(test_record *t, const limit &l, const std::string &twice)
{
    part_state &p = t->part;
    for (measurement &m : t->measurements) {
        if (m.name != l.name) continue;
        bool kept = within_limit(l, m.value);
        m.limit += (m.limit.empty() ? "" : "; ") + l.text;
        // Once false it stays false: for limits of at least 10 and at most 90, a figure of 5
        // breaks the first, and keeping the second does not mend it.
        m.within = m.within && kept;
        if (!kept) outside_limit(&p, figure_text(m) + ", outside the limit " + l.text);
        return;
    }
    // Reached when the figure is absent. A pass cannot stand if its limit was never checked, so it
    // becomes an error; any other result already has its own reason and keeps it.
    if (p.result != outcome::pass) return;
    p.result = outcome::error;
    p.message = "no figure for the profile's limit " + l.text + ": " +
                (twice.find(l.name + " ") != std::string::npos ? twice : "pt did not print it");
}

void take_measurements(test_record *t, const station_options &o)
{
    // Figures are appended and limits may add failures, so a second run would double them;
    // `measured` prevents that. It is set only past this check, so a call made while the test is
    // pending does nothing and a later one still works.
    if (t->measured || !t->part.started || t->part.result == outcome::pending) return;
    t->measured = true;
    std::string twice;
    measure_part(t->part, &t->measurements, &twice);
    hand_over_warning(t);
    for (const limit &l : o.profile.limits) {
        const measure_row *m = find_measure(l.name);
        // A profile covers all tests, so limits on figures this kind or alarm form does not yield
        // are passed over. Without this check they would turn a passed test into an error for a
        // figure it never prints.
        if (m != nullptr && measured_by(*m, t->part.kind, t->part.form)) hold_to_limit(t, l, twice);
    }
}
