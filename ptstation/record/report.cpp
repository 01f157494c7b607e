// The records of a board: the transcript line by line, the JUnit report, the summary line and
// the progress shown on a terminal.
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

#include "measure.h"
#include "record_files.h"

enum class wall_form { date_time, time, iso };

// Cuts ms to whole seconds and formats them in UTC; a caller that wants the milliseconds prints
// them itself. The longest form, as in "2026-12-21 11:17:11 UTC", takes 23 characters and the
// closing null, so `buf` needs at least 24 bytes.
static void wall_text(long long ms, char *buf, size_t size, wall_form form)
{
    time_t sec = static_cast<time_t>(ms / 1000);
    tm t;
    gmtime_r(&sec, &t);
    switch (form) {
    case wall_form::date_time: strftime(buf, size, "%Y-%m-%d %H:%M:%S UTC", &t); break;
    case wall_form::time: strftime(buf, size, "%H:%M:%S", &t); break;
    case wall_form::iso: strftime(buf, size, "%Y-%m-%dT%H:%M:%S", &t); break;
    }
}

// A transcript that cannot be written is given up at once: the board's record is then an
// error, and nothing half-written follows.
static void log_text(session *s, const std::string &text)
{
    if (!s->log) return;
    std::string why = write_all(s->log.get(), text);
    if (why.empty()) return;
    // Dropping the log before anything else makes later calls return at the first line. The check
    // below then keeps the first reason if one is already noted.
    s->log.reset();
    if (!s->record_error.empty()) return;
    s->record_error = "cannot write the transcript " + std::string(s->opt.log) + ": " + why;
    // Ties the failure to the test under way: the first one started and still pending. When no
    // test is running, as while the header is written, record_error_test stays negative and the
    // error belongs to no test.
    for (size_t i = 0; i < s->tests.size() && s->record_error_test < 0; ++i)
        if (s->tests[i].part.started && s->tests[i].part.result == outcome::pending)
            s->record_error_test = static_cast<int>(i);
}

// Goes out through a single log_text call, so a failed write is noted once. It has to come before
// the first log_line for the transcript to open with it. The profile and socket lines are left out
// when their option is empty.
void log_header(session *s)
{
    char when[64];
    wall_text(s->wall_start_ms, when, sizeof when, wall_form::date_time);
    std::string profile = s->opt.profile.path.empty()
                              ? ""
                              : "# profile: " + one_line(s->opt.profile.path) + " sha256 " +
                                    s->opt.profile.sha256 + "\n";
    std::string socket = s->opt.socket.empty() ? "" : "# socket: " + socket_name(*s) + "\n";
    log_text(s, "# ptstation transcript\n# board: " + record_id(s->opt.board_id) + "\n" + socket +
                    "# line: " + one_line(s->line.description) + "\n# keys: " + s->opt.keys +
                    "\n# station: " + STATION_VERSION + " on " + host_name() +
                    "\n# started: " + when + "\n" + profile +
                    "# < from pt (GBK shown as UTF-8, other bytes as \\xNN), > typed, * station\n");
}

void log_line(session *s, char what, const std::string &utf8)
{
    if (!s->log) return;
    // Both times on the line come from this one reading, so they agree. With wall_start_ms at
    // 1000500 and 2.25 s gone, ms is 1002750 and the line starts "00:16:42.750 +2.250".
    double since = now_s() - s->t0;
    long long ms = s->wall_start_ms + static_cast<long long>(since * 1000);
    char clock[32];
    wall_text(ms, clock, sizeof clock, wall_form::time);
    // Only the times and the direction go through the fixed buffer; the text is joined as a
    // string, so a long line is not cut.
    char head[80];
    snprintf(head, sizeof head, "%s.%03lld +%.3f %c ", clock, ms % 1000, since, what);
    log_text(s, head + one_line(utf8) + "\n");
}

// Draws the first state at once instead of waiting for a tick. The test's t_start must be set by
// then, as the seconds shown are counted from it.
void progress_start(session *s, int index)
{
    progress_tick(s, index);
}

// "\r\033[K" goes back to the line's start and clears it, so each tick overwrites the one before.
// There is no newline to push the text out, hence the flush. Index 2 of 12 tests shows as [3/12].
void progress_tick(session *s, int index)
{
    if (!s->progress) return;
    const test_record &t = s->tests[static_cast<size_t>(index)];
    printf("\r\033[K[%d/%zu] %s  %.0f s", index + 1, s->tests.size(), test_name(t).c_str(),
           now_s() - t.part.t_start);
    fflush(stdout);
}

// Overwrites the last tick and ends with a newline, so the next test's progress starts on a line
// of its own. It reads result and t_end, which must be settled before the call.
void progress_done(session *s, int index)
{
    if (!s->progress) return;
    const test_record &t = s->tests[static_cast<size_t>(index)];
    printf("\r\033[K[%d/%zu] %s: %s (%.1f s)\n", index + 1, s->tests.size(), test_name(t).c_str(),
           outcome_name(t.part.result), t.part.t_end - t.part.t_start);
    fflush(stdout);
}

// Length of the UTF-8 sequence at s when it is a character XML 1.0 allows, or 0.
static size_t xml_char(const unsigned char *s, size_t left)
{
    // Reads s[0] unasked, so `left` must be at least 1. XML 1.0 has no way to carry control
    // characters below 0x20 other than tab, newline and return, not even as a numeric reference,
    // so they give 0.
    unsigned c = s[0];
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    return utf8_char(s, left);
}

// Escapes quotes as well as markup, so the result fits both an attribute and element text. It must
// be applied once per text: a second pass would turn "&amp;" into "&amp;amp;".
std::string xml_text(const std::string &utf8)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t left = utf8.size();
    while (left > 0) {
        size_t n = xml_char(p, left);
        // A refused byte is shown escaped and passed over alone, so decoding starts again at the
        // very next byte and a good character after it is kept.
        if (n == 0) {
            out += escape(std::string(1, static_cast<char>(*p)));
            n = 1;
        } else if (*p == '&') {
            out += "&amp;";
        } else if (*p == '<') {
            out += "&lt;";
        } else if (*p == '>') {
            out += "&gt;";
        } else if (*p == '"') {
            out += "&quot;";
        } else if (*p == '\'') {
            out += "&apos;";
        } else {
            out.append(reinterpret_cast<const char *>(p), n);
        }
        p += n;
        left -= n;
    }
    return out;
}

struct totals {
    int tests = 0, passed = 0, failed = 0, errors = 0, skipped = 0;
    double time = 0;
};

// Takes the tests apart from the session so that the provisional list can be counted too. A
// pending test counts as an error, in step with the <error> element testcase writes for it, so an
// unfinished test cannot look passed.
static totals count(const session &s, const std::vector<test_record> &tests)
{
    totals t;
    for (const test_record &r : tests) {
        ++t.tests;
        switch (r.part.result) {
        case outcome::pass: ++t.passed; break;
        case outcome::fail: ++t.failed; break;
        case outcome::skipped: ++t.skipped; break;
        case outcome::error:
        case outcome::pending: ++t.errors; break;
        }
    }
    // The time since the session's start, not the sum of the tests. It grows from call to call,
    // which is why junit_of counts once and uses the same figures for both suite elements.
    t.time = now_s() - s.t0;
    return t;
}

static std::string counts_text(const totals &t)
{
    char b[160];
    snprintf(b, sizeof b, "tests=\"%d\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"%.3f\"",
             t.tests, t.failed, t.errors, t.skipped, t.time);
    return b;
}

static std::string property(const char *name, const std::string &value)
{
    return std::string("      <property name=\"") + xml_text(name) + "\" value=\"" +
           xml_text(value) + "\"/>\n";
}

std::string host_name()
{
    // The buffer is zeroed and its last byte kept out of the call, so a name cut to fit still ends
    // in a null.
    char b[256] = {};
    if (gethostname(b, sizeof b - 1) != 0) return "-";
    return one_line(b);
}

// Falls from the most telling name to the least: the socket option, the opened line's description,
// the serial option, then the word "command". The result is therefore usable even when the line
// failed to open.
std::string socket_name(const session &s)
{
    if (!s.opt.socket.empty()) return one_line(s.opt.socket);
    // A line that never opened has no description yet.
    if (!s.line.description.empty()) return one_line(s.line.description);
    return one_line(s.opt.serial != nullptr ? s.opt.serial : "command");
}

std::string class_name(const session &s, const test_record &r)
{
    std::string prefix = s.opt.classname_prefix ? s.opt.classname_prefix + std::string(".") : "";
    return prefix + "pt." + kind_table[r.part.kind].id;
}

// The test's figures, one property each (the unit and the limit beside it), and the
// hand-over's output and warning.
static std::string case_properties(const test_record &r)
{
    std::string x;
    // Hides the file's own property() on purpose and calls it as ::property, adding two spaces
    // because these sit one level deeper than the suite's. A measurement with both a unit and a
    // limit gives three entries: NAME, NAME.unit and NAME.limit.
    auto property = [&x](const std::string &name, const std::string &value) {
        x += "  " + ::property(name.c_str(), value);
    };
    for (const measurement &m : r.measurements) {
        property(m.name, measure_value_text(m.value));
        if (!m.unit.empty()) property(m.name + ".unit", m.unit);
        if (!m.limit.empty())
            property(m.name + ".limit", m.limit + (m.within ? " (kept)" : " (not kept)"));
    }
    // Needs a started test, so one that was never run does not show two empty outputs as if they
    // had been read.
    if (kind_table[r.part.kind].judge->hand_over && r.part.started) {
        property("rs485.release_output", joined_lines(r.part.hand_over_before));
        property("rs485.retake_output", joined_lines(r.part.hand_over_after));
    }
    if (!r.warning.empty()) property("warning", r.warning);
    return x.empty() ? x : "      <properties>\n" + x + "      </properties>\n";
}

static std::string testcase(const session &s, const test_record &r)
{
    const part_state &p = r.part;
    char time[32];
    // A test with no end later than its start is given 0.000 rather than a negative time.
    snprintf(time, sizeof time, "%.3f", p.t_end > p.t_start ? p.t_end - p.t_start : 0);
    std::string x = "    <testcase name=\"" + xml_text(test_name(r)) + "\" classname=\"" +
                    xml_text(class_name(s, r)) + "\" time=\"" + time + "\">\n";
    x += case_properties(r);
    std::string msg = xml_text(p.message);
    // A pass adds no element, since JUnit readers take a bare testcase as passed. In a failure the
    // note comes first and the single failures follow, one to a line; the body is escaped only
    // when it is put in.
    if (p.result == outcome::fail) {
        std::string body;
        for (const std::string &l : p.failures)
            body += l + "\n";
        if (!r.note.empty()) body = r.note + "\n" + body;
        x += "      <failure message=\"" + msg + "\" type=\"fail\">" + xml_text(body) +
             "</failure>\n";
    } else if (p.result == outcome::error || p.result == outcome::pending) {
        x += "      <error message=\"" + msg + "\" type=\"error\"/>\n";
    } else if (p.result == outcome::skipped) {
        x += "      <skipped message=\"" + msg + "\"/>\n";
    }
    if (!p.lines.empty()) {
        std::string out;
        for (const std::string &l : p.lines)
            out += l + "\n";
        x += "      <system-out>" + xml_text(out) + "</system-out>\n";
    }
    if (!r.warning.empty())
        x += "      <system-err>" + xml_text("warning: " + r.warning + "\n") + "</system-err>\n";
    return x + "    </testcase>\n";
}

// Shared by the final and the provisional report, which differ just in the tests and the `trouble`
// passed in. `trouble` is written twice when set, as a property and as the suite's system-err, and
// an empty one leaves both out.
static std::string junit_of(const session &s, const std::vector<test_record> &tests,
                            const std::string &trouble)
{
    totals t = count(s, tests);
    char stamp[32];
    wall_text(s.wall_start_ms, stamp, sizeof stamp, wall_form::iso);
    std::string board = record_id(s.opt.board_id);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"ptstation\" " + counts_text(t) + ">\n";
    std::string host = host_name();
    x += "  <testsuite name=\"pt board " + xml_text(board) + "\" " + counts_text(t) +
         " timestamp=\"" + stamp + "\" hostname=\"" + xml_text(host) + "\">\n";
    x += "    <properties>\n";
    x += property("board", board);
    x += property("socket", socket_name(s));
    x += property("line", s.line.description);
    x += property("keys", s.opt.keys);
    x += property("host", host);
    // The schema's timestamp has no zone: the station's is UTC, said here.
    x += property("timestamp_zone", "UTC");
    x += property("station_version", STATION_VERSION);
    x += property("pt_build", s.pt_build.empty() ? "-" : s.pt_build);
    if (!s.opt.profile.path.empty()) {
        x += property("profile", s.opt.profile.path);
        x += property("profile_sha256", s.opt.profile.sha256);
        for (const limit &l : s.opt.profile.limits)
            x += property("profile_limit", l.text);
    }
    if (s.opt.classname_prefix) x += property("classname_prefix", s.opt.classname_prefix);
    x += property("pt_ended", s.quit_confirmed ? "yes" : "no");
    if (!trouble.empty()) x += property("station_error", trouble);
    x += "    </properties>\n";
    for (const test_record &r : tests)
        x += testcase(s, r);
    if (!trouble.empty()) x += "    <system-err>" + xml_text(trouble + "\n") + "</system-err>\n";
    return x + "  </testsuite>\n</testsuites>\n";
}

std::string junit_report(const session &s)
{
    return junit_of(s, s.tests, station_trouble(s));
}

std::vector<test_record> provisional_tests(const session &s, std::string *why)
{
    // Works on a copy, so the session's own outcomes stay as they are.
    std::vector<test_record> tests = s.tests;
    *why = "the station has not finished: it is still running, or it was ended before it wrote "
           "its report";
    // One error is enough to make the whole report fail: three tests give errors=1 and skipped=2.
    // With no tests the loop sets nothing and the reason in `why` is what remains.
    for (size_t i = 0; i < tests.size(); ++i) {
        tests[i].part.result = i == 0 ? outcome::error : outcome::skipped;
        tests[i].part.message = i == 0 ? *why : "not run yet";
    }
    return tests;
}

std::string provisional_report(const session &s)
{
    std::string why;
    // Must run before junit_of, as it fills `why`, which is then passed on as the trouble.
    std::vector<test_record> tests = provisional_tests(s, &why);
    return junit_of(s, tests, why);
}

std::string utc_stamp(long long ms)
{
    char b[40];
    wall_text(ms, b, sizeof b, wall_form::iso);
    return std::string(b) + "Z";
}

std::string summary_line(const session &s)
{
    totals t = count(s, s.tests);
    int status = session_status(s);
    const char *word = status == 0 ? "PASS" : status == 1 ? "FAIL" : "ERROR";
    char counts[160];
    snprintf(counts, sizeof counts, " tests=%d passed=%d failed=%d errors=%d skipped=%d time=%.1fs",
             t.tests, t.passed, t.failed, t.errors, t.skipped, t.time);
    std::string line = std::string(word) + " board=" + record_id(s.opt.board_id) + counts;
    // The first test that makes the status: an error for ERROR, else a failure.
    for (const test_record &r : s.tests) {
        // With status 2 and a failure ahead of an error, the failure is passed over and the error
        // is named. When the status comes from the station alone, no test may match and first= is
        // left out.
        if (r.part.result == outcome::pass || r.part.result == outcome::skipped) continue;
        if (status == 2 && r.part.result == outcome::fail) continue;
        line += " first=\"" + test_name(r) + ": " + outcome_name(r.part.result) + ": " +
                r.part.message + "\"";
        break;
    }
    std::string trouble = station_trouble(s);
    if (!trouble.empty()) line += " station=\"" + trouble + "\"";
    return one_line(line);
}
