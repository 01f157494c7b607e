// The line's yield from the results store: what the report shows, read the same way from a
// SQLite file or a PostgreSQL server, on the terminal or as one HTML page.
#pragma once

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "record.h"
#include "sql.h"

struct report_filter {
    long long since_ms = LLONG_MIN, until_ms = LLONG_MAX; // [since, until)
    bool one_board = false;
    std::string board; // as stored (escaped)
};

struct report_run {
    std::string uid, board, verdict, socket, host, trouble, transcript;
    bool has_board = false;
    long long started_ms = 0;
    std::vector<std::string> failed; // "name: message" of the tests that did not pass
};

struct report_test {
    std::string name;
    long pass = 0, fail = 0, error = 0, skipped = 0;
};

struct report_failure {
    std::string test, verdict, message;
    long count = 0;
};

struct report_measure {
    std::string name, unit, limit_text;
    bool has_limit = false; // limit_text read as one
    struct limit limit;
    long count = 0;
    double min = 0, median = 0, max = 0;
    std::vector<double> values; // sorted; read only for the HTML page's histograms
    long near = 0, outside = 0;
};

struct report_board {
    std::string board;
    long runs = 0;
    bool first_pass = false, last_pass = false;
};

struct yield_report {
    std::string source;
    int version = 0;
    report_filter filter;
    std::vector<report_run> runs; // by board, then start time
    long long first_ms = 0, last_ms = 0;
    long boards = 0, first_pass = 0, final_pass = 0, runs_without_id = 0, error_runs = 0;
    std::vector<report_board> board_list; // by id
    std::vector<report_test> tests;
    std::vector<report_failure> pareto; // most frequent first
    std::vector<report_measure> measures;
};

// A value is near its limit within this share of the limit (or 1 when the limit is 0).
constexpr double NEAR_SHARE = 0.1;

// ISO 8601: 2026-12-21, 2026-12-21T08:30, 2026-12-21T08:30:15, with Z or +01:00 (UTC when no
// zone is given). A date alone as an end (`until`) covers that whole day. False when it is none.
bool parse_iso_time(const char *text, bool as_end, long long *ms);
// A limit as the profile wrote it and the store keeps it: "name >= 2.0".
bool parse_limit(const std::string &text, limit *out);
bool near_limit(const limit &l, double v);

// Everything the report shows, read from the store; `whole` also reads each measurement's values
// and every run's failures (the HTML page's histograms and histories). Empty, or why not.
std::string read_report(sql_db *db, const report_filter &f, bool whole, yield_report *r);
void print_report(const yield_report &r, FILE *out);
std::string html_report(const yield_report &r);

// `ptstation report ...` and `ptstation results sync ...`: exit status 0, or 2.
int report_main(int argc, char **argv);
int results_main(int argc, char **argv);

// A share as the report writes it ("66.7 %", "-" of nothing), and a figure ("1.403e+09").
std::string percent(long part, long whole);
std::string number(double v);
