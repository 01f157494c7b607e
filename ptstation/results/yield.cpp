// The report of the line's yield: read from the store, shown on the terminal, written as HTML.
#include "yield.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <map>
#include <time.h>
#include <unistd.h>

#include "measure.h"
#include "record.h"
#include "record_files.h"
#include "store.h"

namespace
{

// The runs of the filter, its parameters bound by filter_params; every query takes them
// through this one condition.
#define FILTERED_RUNS                                                                              \
    "runs WHERE started_ms >= ? AND started_ms < ? AND (CAST(? AS TEXT) = '0' OR board_id = ?)"
// For tables that know a run only by its id. It carries the same four placeholders as
// FILTERED_RUNS, so filter_params fits these queries unchanged.
#define RUNS_OF_FILTER "SELECT run_uid FROM " FILTERED_RUNS

// Stops at the first character that is no digit, the terminating zero included, so a text that is
// too short is not read past its end. `*out` is written only on success.
bool digits(const char *p, int n, int *out)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

// The order must match the question marks of FILTERED_RUNS: start (inclusive), end (exclusive),
// the one-board flag, the board. With the flag at "0" the condition holds for any board, runs
// without one included.
std::vector<sql_value> filter_params(const report_filter &f)
{
    return {{std::to_string(f.since_ms)},
            {std::to_string(f.until_ms)},
            {f.one_board ? "1" : "0"},
            {f.board}};
}

std::string wall(long long ms)
{
    time_t sec = static_cast<time_t>(ms / 1000);
    tm t;
    gmtime_r(&sec, &t);
    char b[40];
    strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &t);
    return b;
}

// A NULL column arrives as a null pointer, from which a std::string must not be built; it becomes
// an empty text. Where NULL means something of its own, as for board_id, the caller tests the
// pointer first.
std::string s_of(const char *c)
{
    return c ? c : "";
}

// True only for the untouched extremes of the time range and no chosen board. The readers then
// leave out the subquery over runs, and summarise_values, which knows no filter at all, may be
// used.
bool whole_store(const report_filter &f)
{
    return !f.one_board && f.since_ms == LLONG_MIN && f.until_ms == LLONG_MAX;
}

// Appends the runs to `r->runs` by board and then by time, the order count_boards depends on. With
// `failures` it also fetches the details of a history and attaches the failed tests to their runs.
std::string read_runs(sql_db *db, const report_filter &f, bool failures, yield_report *r)
{
    std::map<std::string, size_t> at;
    // The yields need only each run's board, time and verdict; histories need the rest.
    std::string why = db->run(
        failures ? "SELECT board_id, started_ms, verdict, run_uid, socket, station_host, trouble,"
                   " transcript FROM " FILTERED_RUNS " ORDER BY board_id, started_ms"
                 : "SELECT board_id, started_ms, verdict FROM " FILTERED_RUNS
                   " ORDER BY board_id, started_ms",
        filter_params(f), [r](const char *const *c, int n) {
            report_run run;
            run.has_board = c[0] != nullptr;
            run.board = s_of(c[0]);
            run.started_ms = atoll(s_of(c[1]).c_str());
            run.verdict = s_of(c[2]);
            // Eight columns mark the longer query; the short one has three. A column added to the
            // longer query must change this number too, or the details stay empty.
            if (n == 8) {
                run.uid = s_of(c[3]);
                run.socket = s_of(c[4]);
                run.host = s_of(c[5]);
                run.trouble = s_of(c[6]);
                run.transcript = s_of(c[7]);
            }
            r->runs.push_back(std::move(run));
        });
    if (!why.empty()) return why;
    for (const report_run &run : r->runs) {
        // 0 stands for "no run seen yet". The rows are sorted by board first, so the earliest and
        // latest start have to be searched for.
        if (r->first_ms == 0 || run.started_ms < r->first_ms) r->first_ms = run.started_ms;
        r->last_ms = std::max(r->last_ms, run.started_ms);
    }
    // What went wrong in each run, for the boards' histories.
    if (!failures) return "";
    // Maps each run that did not pass to its index in `r->runs`, the key by which the rows of the
    // next query find their run.
    for (size_t i = 0; i < r->runs.size(); ++i)
        if (r->runs[i].verdict != "pass") at[r->runs[i].uid] = i;
    if (at.empty()) return "";
    return db->run("SELECT run_uid, name, verdict, message FROM tests WHERE verdict IN"
                   " ('fail', 'error') ORDER BY run_uid, seq",
                   {}, [r, &at](const char *const *c, int) {
                       auto it = at.find(s_of(c[0]));
                       // The query asks for the failures of the whole table, so rows of runs
                       // outside the filter, or of runs that passed, are dropped here.
                       if (it == at.end()) return;
                       r->runs[it->second].failed.push_back(s_of(c[1]) + " (" + s_of(c[2]) +
                                                            "): " + s_of(c[3]));
                   });
}

// First and last judged run of each board: an error run says nothing of the board, and a run
// without an id belongs to no board; both are counted apart.
void count_boards(yield_report *r)
{
    // The runs come by board, then by time: each board's runs stand together.
    for (const report_run &run : r->runs) {
        // Tested before the verdict, so an error run without an id is counted once, here, and not
        // among the error runs.
        if (!run.has_board) {
            ++r->runs_without_id;
            continue;
        }
        if (run.verdict == "error") {
            ++r->error_runs;
            continue;
        }
        bool passed = run.verdict == "pass";
        // A board's first judged run opens its entry and fixes first_pass; later runs change only
        // last_pass and the count. Verdicts fail, error, pass give first_pass false, last_pass
        // true, two runs, and one error run counted apart.
        if (r->board_list.empty() || r->board_list.back().board != run.board)
            r->board_list.push_back({run.board, 0, passed, passed});
        report_board &b = r->board_list.back();
        b.last_pass = passed;
        ++b.runs;
    }
    r->boards = static_cast<long>(r->board_list.size());
    for (const report_board &b : r->board_list) {
        // The flags add up as 0 or 1, so each board weighs the same in both yields however often
        // it was run.
        r->first_pass += b.first_pass;
        r->final_pass += b.last_pass;
    }
}

// The query returns one row per test and verdict; `at` folds them into one entry per name, so 40
// passes and 2 failures of a test become one line. Tests are listed by the lowest seq of their
// rows.
std::string read_tests(sql_db *db, const report_filter &f, yield_report *r)
{
    std::map<std::string, size_t> at;
    bool whole = whole_store(f);
    return db->run(whole ? "SELECT name, verdict, count(*), min(seq) FROM tests"
                           " GROUP BY name, verdict ORDER BY min(seq), name"
                         : "SELECT name, verdict, count(*), min(seq) FROM tests WHERE run_uid IN"
                           " (" RUNS_OF_FILTER ") GROUP BY name, verdict ORDER BY min(seq), name",
                   whole ? std::vector<sql_value>{} : filter_params(f),
                   [r, &at](const char *const *c, int) {
                       std::string name = s_of(c[0]), verdict = s_of(c[1]);
                       auto it = at.find(name);
                       if (it == at.end()) {
                           it = at.emplace(name, r->tests.size()).first;
                           r->tests.push_back({name});
                       }
                       report_test &t = r->tests[it->second];
                       long n = atol(s_of(c[2]).c_str());
                       // Any verdict other than these three is added to the errors, so no row is
                       // lost from the totals.
                       if (verdict == "pass")
                           t.pass += n;
                       else if (verdict == "fail")
                           t.fail += n;
                       else if (verdict == "skipped")
                           t.skipped += n;
                       else
                           t.error += n;
                   });
}

// The message is part of the group: one test failing with two different messages makes two
// entries. The largest count comes first, and ties are ordered by name and message so that the
// output is stable.
std::string read_pareto(sql_db *db, const report_filter &f, yield_report *r)
{
    bool whole = whole_store(f);
    return db->run(
        whole ? "SELECT name, verdict, message, count(*) FROM tests WHERE verdict IN"
                " ('fail', 'error')"
                " GROUP BY name, verdict, message ORDER BY count(*) DESC, name, message"
              : "SELECT name, verdict, message, count(*) FROM tests WHERE verdict IN"
                " ('fail', 'error') AND run_uid IN (" RUNS_OF_FILTER ")"
                " GROUP BY name, verdict, message ORDER BY count(*) DESC, name, message",
        whole ? std::vector<sql_value>{} : filter_params(f), [r](const char *const *c, int) {
            r->pareto.push_back({s_of(c[0]), s_of(c[1]), s_of(c[2]), atol(s_of(c[3]).c_str())});
        });
}

// The margin is a share of the bound's size, whatever its sign. A bound of 0 would give no margin
// at all, so it is treated as if it were 1.
double near_margin(const limit &l)
{
    return NEAR_SHARE * (l.bound == 0 ? 1 : std::fabs(l.bound));
}

// Works out the figures from the values in memory and leaves them sorted, as svg_histogram needs
// them. Without values it stops after the count, before front() and back() would be invalid.
void settle_measure(report_measure *m)
{
    std::sort(m->values.begin(), m->values.end());
    size_t n = m->values.size();
    m->count = static_cast<long>(n);
    if (n == 0) return;
    m->min = m->values.front();
    m->max = m->values.back();
    // An odd count has one middle value, an even count the mean of two: 1, 2, 9 gives 2, and 1, 2,
    // 4, 9 gives (2 + 4) / 2 = 3.
    m->median = n % 2 ? m->values[n / 2] : (m->values[n / 2 - 1] + m->values[n / 2]) / 2;
    m->near = m->outside = 0;
    // A limit text that cannot be parsed counts as no limit: near and outside stay 0, while the
    // other figures are still given.
    m->has_limit = parse_limit(m->limit_text, &m->limit);
    if (!m->has_limit) return;
    for (double v : m->values) {
        // near_limit accepts only values that keep the limit, so no value is counted both as near
        // and as outside.
        m->near += near_limit(m->limit, v);
        m->outside += !within_limit(m->limit, v);
    }
}

// Every value read: for a part of the store, and for the HTML page's histograms.
std::string read_values(sql_db *db, const report_filter &f, yield_report *r)
{
    std::map<std::string, report_measure> by_name;
    bool whole = whole_store(f);
    std::string why = db->run(
        whole ? "SELECT name, unit, limit_text, value FROM measurements"
              : "SELECT name, unit, limit_text, value FROM measurements WHERE run_uid IN"
                " (" RUNS_OF_FILTER ")",
        whole ? std::vector<sql_value>{} : filter_params(f), [&by_name](const char *const *c, int) {
            report_measure &m = by_name[s_of(c[0])];
            // No values yet means the entry was just created by the lookup, so name and unit come
            // from the first row read for that name.
            if (m.values.empty()) {
                m.name = s_of(c[0]);
                m.unit = s_of(c[1]);
            }
            // A row without a limit does not erase one already found. Where rows differ, the last
            // limit read stays, and all values of that name are judged by it.
            if (c[2] != nullptr && c[2][0] != '\0' && m.limit_text != c[2]) m.limit_text = c[2];
            m.values.push_back(strtod(s_of(c[3]).c_str(), nullptr));
        });
    if (!why.empty()) return why;
    for (auto &entry : by_name) {
        settle_measure(&entry.second);
        r->measures.push_back(std::move(entry.second));
    }
    return "";
}

// Does nothing once `*why` is set and then returns 0, so several counts can follow each other and
// the error be checked once at the end; the first failure is the one kept.
long count_of(sql_db *db, const char *sql, const std::vector<sql_value> &params, std::string *why)
{
    long n = 0;
    if (why->empty())
        *why =
            db->run(sql, params, [&n](const char *const *c, int) { n = atol(s_of(c[0]).c_str()); });
    return n;
}

// 17 significant digits bring a double back exactly when it is read again. The four digits of
// number() would move the bound and miscount the values lying on it.
std::string value_text(double v)
{
    char b[40];
    snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The whole store's figures from its index on (name, value), without reading every value.
std::string summarise_values(sql_db *db, yield_report *r)
{
    std::string why = db->run("SELECT name, unit, limit_text FROM measurement_names ORDER BY name",
                              {}, [r](const char *const *c, int) {
                                  report_measure m;
                                  m.name = s_of(c[0]);
                                  m.unit = s_of(c[1]);
                                  m.limit_text = s_of(c[2]);
                                  r->measures.push_back(m);
                              });
    for (report_measure &m : r->measures) {
        // Stops at the next measurement once a query has failed; a failure in the last one is
        // returned after the loop.
        if (!why.empty()) return why;
        // Apart: min() or max() alone is one step down the index, together a walk of it.
        why = db->run("SELECT count(*) FROM measurements WHERE name = ?", {{m.name}},
                      [&m](const char *const *c, int) { m.count = atol(s_of(c[0]).c_str()); });
        if (why.empty())
            why = db->run(
                "SELECT min(value) FROM measurements WHERE name = ?", {{m.name}},
                [&m](const char *const *c, int) { m.min = strtod(s_of(c[0]).c_str(), nullptr); });
        if (why.empty())
            why = db->run(
                "SELECT max(value) FROM measurements WHERE name = ?", {{m.name}},
                [&m](const char *const *c, int) { m.max = strtod(s_of(c[0]).c_str(), nullptr); });
        // The middle value, or the two middle ones, in one walk of half the index.
        std::vector<double> mid;
        // For 5 values this skips (5 - 1) / 2 = 2 and reads one, the third; for 6 it skips 2 and
        // reads two, the third and fourth.
        if (why.empty() && m.count > 0)
            why =
                db->run("SELECT value FROM measurements WHERE name = ? ORDER BY value"
                        " LIMIT ? OFFSET ?",
                        {{m.name}, {m.count % 2 ? "1" : "2"}, {std::to_string((m.count - 1) / 2)}},
                        [&mid](const char *const *c, int) {
                            mid.push_back(strtod(s_of(c[0]).c_str(), nullptr));
                        });
        // With a single middle row, front and back are the same value, so one formula serves odd
        // and even counts.
        m.median = mid.empty() ? 0 : (mid.front() + mid.back()) / 2;
        m.has_limit = parse_limit(m.limit_text, &m.limit);
        if (!m.has_limit) continue;
        const limit &l = m.limit;
        double margin = near_margin(l);
        std::vector<sql_value> p = {{m.name}, {value_text(l.bound)}};
        const char *eq = "SELECT count(*) FROM measurements WHERE name = ? AND value = ?";
        // For an equality limit every value that differs is outside, for an inequality every value
        // that matches. Neither has a near band, in agreement with near_limit.
        if (l.op == limit_op::eq || l.op == limit_op::ne) {
            long same = count_of(db, eq, p, &why);
            m.outside = l.op == limit_op::eq ? m.count - same : same;
            continue;
        }
        // `above` means the values must lie above the bound, and `closed` that the bound itself is
        // allowed. Together they pick one of the four comparisons below, each the opposite of its
        // limit.
        bool above = l.op == limit_op::ge || l.op == limit_op::gt;
        bool closed = l.op == limit_op::ge || l.op == limit_op::le;
        // Outside: below a lower limit, above an upper one; near: kept, within the margin.
        m.outside = count_of(db,
                             above ? (closed ? "SELECT count(*) FROM measurements WHERE name = ?"
                                               " AND value < ?"
                                             : "SELECT count(*) FROM measurements WHERE name = ?"
                                               " AND value <= ?")
                                   : (closed ? "SELECT count(*) FROM measurements WHERE name = ?"
                                               " AND value > ?"
                                             : "SELECT count(*) FROM measurements WHERE name = ?"
                                               " AND value >= ?"),
                             p, &why);
        // The band lies on the permitted side only. With a bound of 10 and a margin of 0.5 it runs
        // from 10 to 10.5 for a lower limit and from 9.5 to 10 for an upper one.
        std::vector<sql_value> band = {{m.name},
                                       {value_text(above ? l.bound : l.bound - margin)},
                                       {value_text(above ? l.bound + margin : l.bound)}};
        long in_band = count_of(db,
                                "SELECT count(*) FROM measurements WHERE name = ? AND value >= ?"
                                " AND value <= ?",
                                band, &why);
        // The limit itself is in the band but is kept only by a closed limit.
        m.near = in_band - (closed ? 0 : count_of(db, eq, p, &why));
    }
    return why;
}

} // namespace

// A dash stands for a share of nothing, which would divide by zero; 2 of 3 gives "66.7 %".
std::string percent(long part, long whole)
{
    if (whole == 0) return "-";
    char b[32];
    snprintf(b, sizeof b, "%.1f %%",
             100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return b;
}

std::string number(double v)
{
    char b[40];
    snprintf(b, sizeof b, "%.4g", v);
    return b;
}

// Accepts a date alone, or a date with hours and minutes, optional seconds and an optional offset;
// without an offset the time is UTC. `*ms` is written only when the whole text is accepted.
bool parse_iso_time(const char *text, bool as_end, long long *ms)
{
    tm t = {};
    int y, mo, d, h = 0, mi = 0, s = 0;
    const char *p = text;
    // The order of these tests matters: each looks at a character only after the ones before it
    // matched, so a short text fails at its terminating zero.
    if (!digits(p, 4, &y) || p[4] != '-' || !digits(p + 5, 2, &mo) || p[7] != '-' ||
        !digits(p + 8, 2, &d))
        return false;
    p += 10;
    // Remembered now, because `p` moves on. A date alone must end here, so an offset directly
    // after it is refused.
    bool date_only = *p == '\0';
    if (*p == 'T' || *p == 't' || *p == ' ') {
        if (!digits(p + 1, 2, &h) || p[3] != ':' || !digits(p + 4, 2, &mi)) return false;
        p += 6;
        if (*p == ':') {
            if (!digits(p + 1, 2, &s)) return false;
            p += 3;
        }
    } else if (!date_only) {
        return false;
    }
    long offset_s = 0;
    if (*p == 'Z' || *p == 'z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        // The colon and the minutes are optional: +02, +0200 and +02:00 mean the same.
        int oh, om = 0;
        if (!digits(p + 1, 2, &oh)) return false;
        const char *q = p + 3;
        if (*q == ':') ++q;
        if (*q != '\0' && !digits(q, 2, &om)) return false;
        if (*q != '\0') q += 2;
        if (oh > 23 || om > 59) return false;
        // Signed seconds, subtracted from the local time at the end: 10:00+02:00 becomes 08:00
        // UTC, and +05:30 is 19800.
        offset_s = (*p == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
        p = q;
    }
    // Refuses trailing text and fields out of range before timegm, which would otherwise carry
    // them over into the next larger unit.
    if (*p != '\0' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return false;
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    time_t sec = timegm(&t);
    // timegm moves 2026-02-31 on to March: such a date is refused rather than guessed.
    tm back;
    gmtime_r(&sec, &back);
    if (back.tm_mday != d || back.tm_mon != mo - 1) return false;
    // The filter's end is exclusive, so an end given as 2026-03-01 becomes midnight of 2026-03-02
    // and the named day is included. An end with a time of day is taken as it is.
    if (date_only && as_end) sec += 86400;
    *ms = (static_cast<long long>(sec) - offset_s) * 1000;
    return true;
}

bool parse_limit(const std::string &text, limit *out)
{
    // The name, then the first operator.
    for (size_t at = 0; at < text.size(); ++at) {
        limit_op kind = limit_op::ge;
        size_t op_length = limit_op_at(text.c_str() + at, &kind);
        // The first operator found decides; if what follows it is no number, the text is refused
        // and no later operator is tried.
        if (op_length == 0) continue;
        const char *num = text.c_str() + at + op_length;
        char *end = nullptr;
        // strtod sets errno on overflow but does not clear it, so a value left by an earlier call
        // would look like a failure.
        errno = 0;
        double v = strtod(num, &end);
        // No digits, a number out of range, or the "inf" and "nan" that strtod accepts make no
        // usable bound.
        if (end == num || errno != 0 || !std::isfinite(v)) return false;
        // Spaces may follow the number and nothing else: "3.2 " passes, "3.2 V" does not. `out` is
        // filled only after this check.
        while (*end == ' ')
            ++end;
        if (*end != '\0') return false;
        out->op = kind;
        out->bound = v;
        out->text = text;
        return true;
    }
    return false;
}

bool near_limit(const limit &l, double v)
{
    // A limit on one exact value has no permitted side to come close on, so nothing counts as near
    // it.
    if (l.op == limit_op::eq || l.op == limit_op::ne) return false;
    return within_limit(l, v) && std::fabs(v - l.bound) <= near_margin(l);
}

// `whole` asks for the full detail, each run's history and every measured value; it is not
// whole_store, which tells whether the filter leaves anything out. The version is checked before
// any other query, since those rely on the tables of the versions named here.
std::string read_report(sql_db *db, const report_filter &f, bool whole, yield_report *r)
{
    r->filter = f;
    std::string why;
    r->version = store_version(db, &why);
    if (r->version < 0) return why;
    if (r->version == 0) return "it holds no results store";
    if (r->version < STORE_READ_FROM || r->version > STORE_VERSION)
        return "it is a store of version " + std::to_string(r->version) + "; this report reads " +
               std::to_string(STORE_READ_FROM) + " to " + std::to_string(STORE_VERSION) +
               (r->version < STORE_READ_FROM ? " (a station of this version migrates it)" : "");
    // One snapshot for all the queries, whatever the stations write meanwhile.
    why = db->run(db->postgres() ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN");
    // From here on each step runs only if the one before succeeded, so `why` keeps the first
    // error.
    if (why.empty()) why = read_runs(db, f, whole || f.one_board, r);
    if (why.empty()) why = read_tests(db, f, r);
    if (why.empty()) why = read_pareto(db, f, r);
    // summarise_values ignores the filter and leaves the lists of values empty, so it serves only
    // an unfiltered report without full detail.
    if (why.empty())
        why = whole || !whole_store(f) ? read_values(db, f, r) : summarise_values(db, r);
    // Ends the transaction on success and on failure alike; it only read, so there is nothing to
    // commit. The result is not looked at, which keeps the error of the failed query in `why`.
    db->run("ROLLBACK");
    if (why.empty()) count_boards(r);
    return why;
}

// Terminal output: every text from the store on one line, control bytes shown as \xNN.
static std::string shown(const std::string &s)
{
    return one_line(s);
}

void print_report(const yield_report &r, FILE *out)
{
    fprintf(out, "results: %s (store version %d)\n", shown(r.source).c_str(), r.version);
    // Without runs there is no first or last time, and the line would show 1970.
    if (!r.runs.empty())
        fprintf(out, "runs from %s to %s UTC\n", wall(r.first_ms).c_str(), wall(r.last_ms).c_str());
    fprintf(out, "boards tested     %ld\n", r.boards);
    fprintf(out, "first-pass yield  %s (%ld of %ld)\n", percent(r.first_pass, r.boards).c_str(),
            r.first_pass, r.boards);
    fprintf(out, "final yield       %s (%ld of %ld)\n", percent(r.final_pass, r.boards).c_str(),
            r.final_pass, r.boards);
    // The total includes the runs without an id and the error runs, so it can be larger than the
    // judged runs behind the yields.
    fprintf(out,
            "runs              %zu; apart from the yields: %ld without an id, %ld error runs\n",
            r.runs.size(), r.runs_without_id, r.error_runs);

    fputs("\ntests\n  pass   fail  error skipped  test\n", out);
    for (const report_test &t : r.tests)
        fprintf(out, "%6ld %6ld %6ld %7ld  %s\n", t.pass, t.fail, t.error, t.skipped,
                shown(t.name).c_str());

    fputs("\nfailure Pareto\n  count  verdict  test: message\n", out);
    for (const report_failure &p : r.pareto)
        fprintf(out, "%7ld  %-7s  %s: %s\n", p.count, p.verdict.c_str(), shown(p.test).c_str(),
                shown(p.message).c_str());

    fputs("\nmeasurements\n       n        min     median        max  near  outside  name [unit]"
          " limit\n",
          out);
    // The temporary strings behind each c_str() live until the fprintf statement ends, so they may
    // be passed directly. Brackets and limit are left out when their text is empty.
    for (const report_measure &m : r.measures)
        fprintf(out, "%8ld %10s %10s %10s %5ld %8ld  %s%s%s%s%s\n", m.count, number(m.min).c_str(),
                number(m.median).c_str(), number(m.max).c_str(), m.near, m.outside,
                shown(m.name).c_str(), m.unit.empty() ? "" : " [", shown(m.unit).c_str(),
                m.unit.empty() ? "" : "]",
                m.limit_text.empty() ? "" : ("  " + shown(m.limit_text)).c_str());

    // read_report fetches the details for a single board even without full detail, so uid, socket,
    // host and failed tests are filled in for this part.
    if (!r.filter.one_board) return;
    fprintf(out, "\nhistory of board %s\n", shown(r.filter.board).c_str());
    for (const report_run &run : r.runs) {
        fprintf(out, "  %s UTC  %-5s  %s on %s  run %s\n", wall(run.started_ms).c_str(),
                run.verdict.c_str(), shown(run.socket).c_str(), shown(run.host).c_str(),
                run.uid.c_str());
        for (const std::string &f : run.failed)
            fprintf(out, "      %s\n", shown(f).c_str());
        if (!run.trouble.empty()) fprintf(out, "      station: %s\n", shown(run.trouble).c_str());
    }
}
