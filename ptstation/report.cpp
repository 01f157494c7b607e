/*
 * Keeps the record of one session: a transcript flushed line by line, progress redrawn in place on
 * stdout, a JUnit XML report and a one-line summary. The transcript and progress functions do
 * nothing when s->log is null or s->progress is false. write_junit and summary_line read the
 * outcomes as they stand, both through count, which takes a pending test as an error. Session
 * texts go into the report through xml_text, because one raw '<' or control byte would make the
 * file unreadable to an XML parser; the transcript and summary take them as given.
 */
#include "report.h"

#include <cstdio>
#include <cstring>
#include <time.h>
#include <unistd.h>

enum wall_form { WALL_DATE_TIME, WALL_TIME, WALL_ISO };

static void wall_text(long long ms, char *buf, size_t size, wall_form form)
{
    // The milliseconds are dropped here; log_line prints them itself from ms % 1000.
    time_t sec = static_cast<time_t>(ms / 1000);
    tm t;
    gmtime_r(&sec, &t);
    switch (form) {
    case WALL_DATE_TIME: strftime(buf, size, "%Y-%m-%d %H:%M:%S UTC", &t); break;
    case WALL_TIME: strftime(buf, size, "%H:%M:%S", &t); break;
    case WALL_ISO: strftime(buf, size, "%Y-%m-%dT%H:%M:%S", &t); break;
    }
}

void log_header(session *s)
{
    if (s->log == nullptr) return;
    char when[64];
    wall_text(s->wall_start_ms, when, sizeof when, WALL_DATE_TIME);
    // A null board_id is shown as "-", since passing null to %s is undefined.
    fprintf(s->log, "# ptstation transcript\n# board: %s\n# line: %s\n# keys: %s\n# started: %s\n",
            s->opt.board_id != nullptr ? s->opt.board_id : "-", s->line.description.c_str(),
            s->opt.keys.c_str(), when);
    fprintf(s->log, "# < from pt (GBK shown as UTF-8, other bytes as \\xNN), > typed, * station\n");
    fflush(s->log);
}

void log_line(session *s, char what, const std::string &utf8)
{
    if (s->log == nullptr) return;
    double since = now_s() - s->t0;
    long long ms = s->wall_start_ms + static_cast<long long>(since * 1000);
    char clock[32];
    wall_text(ms, clock, sizeof clock, WALL_TIME);
    fprintf(s->log, "%s.%03lld +%.3f %c %s\n", clock, ms % 1000, since, what, utf8.c_str());
    // Flushed line by line, so what was logged has left the process even if the station dies later
    // in the run.
    fflush(s->log);
}

void progress_start(session *s, int index)
{
    progress_tick(s, index);
}

void progress_tick(session *s, int index)
{
    if (!s->progress) return;
    const test_record &t = s->tests[static_cast<size_t>(index)];
    // Ends without a newline so that the next tick can overwrite it, which is also why stdout
    // needs the flush.
    printf("\r\033[K[%d/%zu] %s  %.0f s", index + 1, s->tests.size(), test_name(t).c_str(),
           now_s() - t.part.t_start);
    fflush(stdout);
}

void progress_done(session *s, int index)
{
    if (!s->progress) return;
    const test_record &t = s->tests[static_cast<size_t>(index)];
    printf("\r\033[K[%d/%zu] %s: %s (%.1f s)\n", index + 1, s->tests.size(), test_name(t).c_str(),
           outcome_name(t.part.result), t.part.t_end - t.part.t_start);
    fflush(stdout);
}

// Length of the UTF-8 sequence at s (a character XML 1.0 allows), or 0.
static size_t xml_char(const unsigned char *s, size_t left)
{
    unsigned c = s[0];
    if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
    // The lead byte gives the length; 0x80 to 0xC1 can start no valid character and give 0. The
    // `left` check below keeps the loop from reading past the text's end.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || n > left || c > 0xF4) return 0;
    // The mask keeps the lead byte's value bits. For C3 A9, n is 2 and the mask 0x1F, so v starts
    // at 3 and becomes (3 << 6) | 0x29 = 0xE9.
    unsigned v = c & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // The smallest value each length may carry, indexed by n. E0 80 80 decodes to 0, below 0x800,
    // and is refused as an overlong form; surrogates, FFFE, FFFF and values past 10FFFF are
    // refused too.
    static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF || v > 0x10FFFF)
        return 0;
    return n;
}

std::string xml_text(const std::string &utf8)
{
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t left = utf8.size();
    while (left > 0) {
        size_t n = xml_char(p, left);
        // Moves on by one byte only, so a good character right after a bad byte is not lost.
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

static totals count(const session &s)
{
    totals t;
    for (const test_record &r : s.tests) {
        ++t.tests;
        switch (r.part.result) {
        case O_PASS: ++t.passed; break;
        case O_FAIL: ++t.failed; break;
        case O_SKIPPED: ++t.skipped; break;
        // Pending falls in with the errors, as it does in write_junit, so the totals match the
        // elements written.
        case O_ERROR:
        case O_PENDING: ++t.errors; break;
        }
    }
    t.time = now_s() - s.t0;
    return t;
}

// Escapes the value but not the name, so `name` must be free of markup characters.
static void property(FILE *f, const char *name, const std::string &value)
{
    fprintf(f, "      <property name=\"%s\" value=\"%s\"/>\n", name, xml_text(value).c_str());
}

bool write_junit(const session &s, const char *path)
{
    // The temporary file lies beside the target, because rename cannot cross file systems. A
    // leftover of the same name is emptied by the "w" below.
    std::string tmp = std::string(path) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (f == nullptr) return false;
    // Counted once, so that both suite elements carry the same figures and time.
    totals t = count(s);
    char stamp[32];
    wall_text(s.wall_start_ms, stamp, sizeof stamp, WALL_ISO);
    std::string board = s.opt.board_id != nullptr ? s.opt.board_id : "-";
    fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(f,
            "<testsuites name=\"ptstation\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
            "skipped=\"%d\" time=\"%.3f\">\n",
            t.tests, t.failed, t.errors, t.skipped, t.time);
    fprintf(f,
            "  <testsuite name=\"pt board %s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
            "skipped=\"%d\" time=\"%.3f\" timestamp=\"%s\">\n",
            xml_text(board).c_str(), t.tests, t.failed, t.errors, t.skipped, t.time, stamp);
    fprintf(f, "    <properties>\n");
    property(f, "board", board);
    property(f, "line", s.line.description);
    property(f, "keys", s.opt.keys);
    property(f, "pt_ended", s.quit_confirmed ? "yes" : "no");
    if (!s.error.empty()) property(f, "station_error", s.error);
    fprintf(f, "    </properties>\n");
    for (const test_record &r : s.tests) {
        const part_state &p = r.part;
        double time = p.t_end > p.t_start ? p.t_end - p.t_start : 0;
        fprintf(f, "    <testcase name=\"%s\" classname=\"pt.%s\" time=\"%.3f\">\n",
                xml_text(test_name(r)).c_str(), kind_table[p.kind].id, time);
        // Escaped here once for whichever of the three elements is written. A passed test gets
        // none of them.
        std::string msg = xml_text(p.message);
        if (p.result == O_FAIL) {
            std::string body;
            for (const std::string &l : p.failures)
                body += l + "\n";
            if (!r.note.empty()) body = r.note + "\n" + body;
            fprintf(f, "      <failure message=\"%s\" type=\"fail\">%s</failure>\n", msg.c_str(),
                    xml_text(body).c_str());
        } else if (p.result == O_ERROR || p.result == O_PENDING) {
            fprintf(f, "      <error message=\"%s\" type=\"error\"/>\n", msg.c_str());
        } else if (p.result == O_SKIPPED) {
            fprintf(f, "      <skipped message=\"%s\"/>\n", msg.c_str());
        }
        if (!p.lines.empty()) {
            std::string out;
            for (const std::string &l : p.lines)
                out += l + "\n";
            fprintf(f, "      <system-out>%s</system-out>\n", xml_text(out).c_str());
        }
        fprintf(f, "    </testcase>\n");
    }
    if (!s.error.empty())
        fprintf(f, "    <system-err>%s</system-err>\n", xml_text(s.error + "\n").c_str());
    fprintf(f, "  </testsuite>\n</testsuites>\n");
    // The stream's error flag has to be read before fclose, after which f is no longer valid. On
    // the next line fclose stands first, so the file is closed even when `ok` is already false.
    bool ok = fflush(f) == 0 && ferror(f) == 0;
    ok = fclose(f) == 0 && ok;
    // rename puts the new report in place in one step. On any failure the temporary file is
    // removed and an earlier report at `path` stays untouched.
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string summary_line(const session &s)
{
    totals t = count(s);
    int status = session_status(s);
    const char *word = status == 0 ? "PASS" : status == 1 ? "FAIL" : "ERROR";
    // snprintf cuts the head at 255 characters if the board id is very long; the test's message is
    // added afterwards as a string and is not cut.
    char head[256];
    snprintf(head, sizeof head,
             "%s board=%s tests=%d passed=%d failed=%d errors=%d skipped=%d time=%.1fs", word,
             s.opt.board_id != nullptr ? s.opt.board_id : "-", t.tests, t.passed, t.failed,
             t.errors, t.skipped, t.time);
    std::string line = head;
    for (const test_record &r : s.tests) {
        // The first test neither passed nor skipped is named, be it a failure, an error or still
        // pending.
        if (r.part.result == O_PASS || r.part.result == O_SKIPPED) continue;
        line += " first=\"" + test_name(r) + ": " + outcome_name(r.part.result) + ": " +
                r.part.message + "\"";
        break;
    }
    if (!s.error.empty()) line += " station=\"" + s.error + "\"";
    return line;
}
