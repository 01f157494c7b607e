// The figures pt prints as named measurements: one table of names, units and the lines each
// is read from, used by the reading of a test, the profile's limits and the docs.
#pragma once

#include <string>
#include <vector>

#include "record.h"

enum class measure_from : unsigned char {
    value,     // a number (capture `cap`) of the one line of `text` the test printed
    lines,     // lines of `text`, or pt's own count (`total`, `total_cap`) when it printed one
    failures,  // the test's failure lines, or pt's own count when it printed one
    rtc_first, // the first RTC reading, seconds since 1970 as the board's clock has it
    rtc_last,
    rtc_advanced, // the last reading less the first
    hand_over,    // 1 when the main application answered both hand-over commands, else 0
};

struct measure_row {
    const char *name; // "sd.write_mbps": the profile's and the records' name
    const char *unit; // "MB/s"; "" for a count or a plain value
    test_kind kind;   // the test that prints it
    test_kind also;   // another test that prints it too (key 2 runs pair 1 as key 1), or kind
    measure_from from;
    text_id text = TEXT_COUNT;
    signed char cap = 0;
    signed char pair = -1; // the alarm pair (a line's first number) it counts, or -1 for any
    text_id total = TEXT_COUNT;
    signed char total_cap = -1;
    const char *what = ""; // for the docs
};

extern const span_of<measure_row> measure_table;
// The row of that name, or null.
const measure_row *find_measure(const std::string &name);
// True when a test of this kind (in this alarm form) produces the measurement.
bool measured_by(const measure_row &m, test_kind kind, alarm_form form);

// The measurements of a test from the lines it printed. A figure printed more than once is
// left out and named in *twice (the value is ambiguous; a limit on it is then an error).
void measure_part(const part_state &p, std::vector<measurement> *out, std::string *twice);
// True when the hand-over output shows the main application answered (no connection failure,
// no shell error, not empty).
bool hand_over_answered(const std::vector<std::string> &utf8_lines);
// Output lines as one field of a record: " / " between them.
std::string joined_lines(const std::vector<std::string> &lines);

// A measurement's value as the records write it: no exponent, no trailing zeros.
std::string measure_value_text(double v);

// Once a test has its verdict: its figures read and held against the profile's limits. A pass
// outside a limit fails, a pass without a figure a limit names is an error; a test that failed
// or was an error keeps its verdict. A hand-over the main application did not answer is a
// warning. Done once per test.
void take_measurements(test_record *t, const station_options &o);
// "sd.write_mbps = 84.3 MB/s (limit sd.write_mbps >= 2.0: kept)", for the transcript.
std::string measurement_text(const measurement &m);

// True when `value` keeps the limit.
bool within_limit(const limit &l, double value);
// The limit operator `text` starts with: its length, or 0 when it starts with none.
size_t limit_op_at(const char *text, limit_op *op);
