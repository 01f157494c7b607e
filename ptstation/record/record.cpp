// Outcomes, the exit status and the names every record of a board shares.
#include "record.h"

#include <time.h>

#include "measure.h"

// Turns the options into a list of pending tests, later gives each test a final outcome, and
// derives the exit status from those outcomes and the station's own trouble. plan_tests comes
// first; once the tests have run, settle_outcomes brings in the limits, puts a run-level trouble
// on one test and marks the unreached ones skipped. session_status reads the result without
// changing it. The session holds all the shared state. The text functions at the end make names
// and foreign bytes fit for one line of a record.
const char *outcome_name(outcome o)
{
    switch (o) {
    case outcome::pending: return "pending";
    case outcome::pass: return "pass";
    case outcome::fail: return "fail";
    case outcome::error: return "error";
    case outcome::skipped: return "not run";
    }
    return "?";
}

// Good for differences between two calls; setting the system's clock does not make it jump.
double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Keys must already be known to have a plan, as it is used unchecked. A key given twice is planned
// twice.
void plan_tests(session *s)
{
    s->tests.clear();
    for (char key : s->opt.keys) {
        const key_plan *plan = plan_for_key(key);
        for (int i = 0; i < plan->count; ++i) {
            test_record t;
            t.key = key;
            t.count = plan->count;
            t.part.kind = plan->parts[i];
            s->tests.push_back(t);
        }
    }
    s->t0 = now_s();
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    // Whole milliseconds, the rest cut off: 5 s and 250999999 ns give 5250.
    s->wall_start_ms = wall.tv_sec * 1000LL + wall.tv_nsec / 1000000;
}

std::string test_name(const test_record &t)
{
    const kind_info &k = kind_table[t.part.kind];
    size_t ignored = 0;
    std::string name = gbk_to_utf8(pt_text[k.menu], &ignored);
    if (t.count > 1) return std::string(1, t.key) + "/" + k.key + " " + name;
    return std::string(1, t.key) + " " + name;
}

// The missing end of pt is named when nothing else is wrong, since an earlier error would usually
// explain it.
std::string station_trouble(const session &s)
{
    std::string why = s.error;
    if (!s.record_error.empty()) why += (why.empty() ? "" : "; ") + s.record_error;
    if (why.empty() && !s.quit_confirmed) why = "pt's end was not seen";
    return why;
}

static bool is_error(outcome o)
{
    return o == outcome::error || o == outcome::pending;
}

// A test already in error keeps its message and no second one is made; the trouble then still
// counts through session_status.
void settle_outcomes(session *s)
{
    // A limit may turn a pass into a failure or an error: held to them before anything is
    // settled on the verdicts.
    for (test_record &t : s->tests)
        take_measurements(&t, s->opt);
    std::string trouble = station_trouble(*s);
    int errored = -1, pending = -1, last_started = -1;
    for (size_t i = 0; i < s->tests.size(); ++i) {
        const part_state &p = s->tests[i].part;
        int at = static_cast<int>(i);
        if (p.result == outcome::error && errored < 0) errored = at;
        if (p.result == outcome::pending && pending < 0) pending = at;
        if (p.started) last_started = at;
    }
    // With outcomes pass, pending, pending and no error, test 1 becomes the error and test 2 is
    // skipped below. If all have verdicts but there is trouble, the test a record failed in takes
    // it, else the last one started.
    if (errored < 0 && (pending >= 0 || !trouble.empty())) {
        errored = pending >= 0                ? pending
                  : s->record_error_test >= 0 ? s->record_error_test
                  : last_started >= 0         ? last_started
                                              : 0;
        part_state &p = s->tests[static_cast<size_t>(errored)].part;
        std::string why = trouble.empty() ? std::string("no verdict") : trouble;
        // A verdict pt did give is kept in the message, as in "pt's end was not seen; pt's own
        // verdict was pass".
        if (p.result == outcome::pending)
            p.message = (p.started ? "" : "not run: ") + why;
        else
            p.message = why + "; pt's own verdict was " + outcome_name(p.result) +
                        (p.message.empty() ? "" : ": " + p.message);
        p.result = outcome::error;
    }
    // A test still pending here means errored is set: either an error was found above or the first
    // pending test was made one.
    for (test_record &t : s->tests) {
        if (t.part.result != outcome::pending) continue;
        t.part.result = outcome::skipped;
        t.part.message = "not run: the station stopped after the error in " +
                         test_name(s->tests[static_cast<size_t>(errored)]);
    }
    // For the tests that got their verdict just now; the earlier ones were measured in the first
    // pass.
    for (test_record &t : s->tests)
        take_measurements(&t, s->opt);
}

// An error outweighs a failure wherever it stands: fail then error gives 2. Pending counts as an
// error, so an unsettled run cannot return 0.
int session_status(const session &s)
{
    bool failed = false;
    for (const test_record &t : s.tests) {
        if (is_error(t.part.result)) return 2;
        if (t.part.result == outcome::fail) failed = true;
    }
    if (!station_trouble(s).empty()) return 2;
    return failed ? 1 : 0;
}

// Reads s[0] unconditionally, so left must be at least 1.
size_t utf8_char(const unsigned char *s, size_t left)
{
    unsigned c = s[0];
    if (c < 0x80) return 1;
    // Lead bytes below 0xC2 are stray continuation bytes or could start nothing but an overlong
    // form.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || n > left || c > 0xF4) return 0;
    // Keeps the lead byte's payload: 5, 4 or 3 bits for n of 2, 3 or 4. E2 80 A8 gives 2, then
    // 0x80, then 0x2028.
    unsigned v = c & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // The least value that needs n bytes; E0 80 80 decodes to 0, below 0x800, and is refused as
    // overlong.
    static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF || v > 0x10FFFF)
        return 0;
    return n;
}

// Text with whatever could break or forge a line as \xNN; as a token, also what separates
// or quotes the summary's fields, and the backslash itself, so the mapping can be undone.
static std::string escaped(const unsigned char *p, size_t left, bool token)
{
    std::string out;
    while (left > 0) {
        size_t n = utf8_char(p, left);
        // C1 controls and the Unicode line and paragraph separators break lines too.
        bool breaks = (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) ||
                      (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9));
        bool ascii = n == 1 && *p >= 0x20 && *p < 0x7F;
        bool field = *p == ' ' || *p == '"' || *p == '=' || *p == '\\';
        if ((n > 1 && !breaks) || (ascii && !(token && field))) {
            out.append(reinterpret_cast<const char *>(p), n);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            // One byte is escaped at a time, even of a longer sequence; its remaining bytes are
            // then invalid alone and escaped in turn, so C2 85 becomes \xC2\x85.
            n = 1;
            out += "\\x";
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
        p += n;
        left -= n;
    }
    return out;
}

std::string record_id(const char *id)
{
    if (id == nullptr) return "-";
    return escaped(reinterpret_cast<const unsigned char *>(id), std::char_traits<char>::length(id),
                   true);
}

std::string one_line(const std::string &utf8)
{
    // Goes by the string's size, so a null byte inside becomes \x00 and does not end the text.
    // Backslashes stay as they are, so this form cannot be undone.
    return escaped(reinterpret_cast<const unsigned char *>(utf8.data()), utf8.size(), false);
}
