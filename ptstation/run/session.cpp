// One board's dialogue: pt's prompt found, each key typed and its tests judged, pt ended.
#include "session.h"

#include <cstring>
#include <sys/wait.h>

#include "events.h"
#include "measure.h"
#include "report.h"
#include "signals.h"

// pt's readline takes the terminal 0.1 s after the prompt; a key typed before that would be
// echoed by the terminal as well as by pt.
static constexpr double KEY_DELAY_S = 0.3;
static constexpr double ECHO_WAIT_S = 5;
// A test's last line to the next prompt: pt prints it at once.
static constexpr double PROMPT_AFTER_S = 10;
// After a test ran past its bound: time for pt to come back to its menu after all.
static constexpr double GRACE_S = 5;
// The trigger form's pulse train (3 s) and its last poll after the wait.
static constexpr double TRIGGER_TAIL_S = 10;
static constexpr double REPROMPT_S = 5;
static constexpr double QUIT_QUIET_S = 1.5;
static constexpr double QUIT_EXIT_S = 5;
static constexpr size_t RECENT_LINES = 8;

// One line as read: its bytes, or the first LINE_MAX_BYTES of a longer one.
struct read_line {
    std::string gbk;
    bool cut = false;
};

// What has come over the line and not been taken yet.
struct reader {
    std::string partial;  // the line still open (no line end yet)
    size_t logged = 0;    // how much of it is in the transcript
    bool cutting = false; // the rest of a cut line is passing: dropped up to its line end
    std::vector<read_line> lines;
    bool at_prompt = false;
    double prompt_at = 0;
    double last_byte = 0;
};

static void remember(session *s, const std::string &utf8)
{
    if (utf8.empty()) return;
    s->recent.push_back(utf8);
    if (s->recent.size() > RECENT_LINES) s->recent.erase(s->recent.begin());
}

// A line that holds pt's prompt; *echo gets what follows it (pt's echo of the key).
static bool prompt_line(const std::string &line, std::string *echo)
{
    size_t at = line.rfind(prompt_text());
    if (at == std::string::npos) return false;
    *echo = line.substr(at + prompt_text().size());
    return true;
}

static void take_line(session *s, reader *r, std::string line, bool cut)
{
    while (!cut && !line.empty() && line.back() == '\r')
        line.pop_back();
    size_t noise = 0;
    std::string rest = line.size() > r->logged ? line.substr(r->logged) : "";
    std::string utf8 = gbk_to_utf8(rest, &noise);
    s->noise_seen += noise;
    log_line(s, '<', utf8 + (cut ? " [cut: the line goes on]" : ""));
    size_t ignored = 0;
    remember(s, r->logged == 0 ? utf8 : gbk_to_utf8(line, &ignored));
    // The prompt's line ends once pt has read a line: it waits no more. A kernel message
    // after the prompt ends the line too, but pt still waits.
    std::string echo;
    if (!cut && prompt_line(line, &echo)) {
        if (!is_kernel_line(echo)) {
            r->at_prompt = false;
        } else if (!r->at_prompt) {
            r->at_prompt = true;
            r->prompt_at = now_s();
        }
    }
    r->lines.push_back({line, cut});
    r->logged = 0;
}

// Reads what the line has within timeout_ms; false once the line has dropped. A line is cut at
// LINE_MAX_BYTES and the rest of it dropped: memory stays bounded whatever comes.
static bool pump(session *s, reader *r, int timeout_ms)
{
    char buf[4096];
    int n = line_read(&s->line, buf, sizeof buf, timeout_ms);
    if (n < 0) {
        if (!r->partial.empty()) take_line(s, r, r->partial, false);
        r->partial.clear();
        return false;
    }
    if (n == 0) return true;
    r->last_byte = now_s();
    s->bytes_seen += static_cast<size_t>(n);
    for (int i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
            if (!r->cutting) take_line(s, r, r->partial, false);
            r->cutting = false;
            r->partial.clear();
        } else if (!r->cutting) {
            r->partial += buf[i];
            if (r->partial.size() >= LINE_MAX_BYTES) {
                take_line(s, r, r->partial, true);
                r->partial.clear();
                r->cutting = true;
            }
        }
    }
    const std::string &p = prompt_text();
    if (r->partial.size() >= p.size() &&
        r->partial.compare(r->partial.size() - p.size(), p.size(), p) == 0 &&
        r->logged < r->partial.size()) {
        size_t noise = 0;
        log_line(s, '<', gbk_to_utf8(r->partial.substr(r->logged), &noise));
        r->logged = r->partial.size();
        r->at_prompt = true;
        r->prompt_at = now_s();
    }
    return true;
}

static bool send(session *s, const std::string &bytes)
{
    log_line(s, '>', escape(bytes));
    return line_write(&s->line, bytes);
}

static std::string seconds_text(double v)
{
    char b[32];
    snprintf(b, sizeof b, "%.0f s", v);
    return b;
}

static std::string what_was_seen(const session &s, const reader &r)
{
    std::string w = "saw " + std::to_string(s.bytes_seen) + " bytes";
    if (s.noise_seen > 0) w += ", " + std::to_string(s.noise_seen) + " of them not GBK text";
    if (!s.recent.empty()) {
        w += "; last lines:";
        for (const std::string &l : s.recent)
            w += " \"" + l + "\"";
    }
    // The line still open: often a prompt of some other program.
    size_t ignored = 0;
    if (!r.partial.empty()) w += "; unfinished line: \"" + gbk_to_utf8(r.partial, &ignored) + "\"";
    return w;
}

static bool stopped(session *s)
{
    int sig = station_stop_signal();
    if (sig == 0) return false;
    if (s->error.empty())
        s->error = "the station was stopped by signal " + std::to_string(sig) + " (" +
                   strsignal(sig) + ")";
    return true;
}

// A judged test's figures, held to the profile's limits, and its warning, in the transcript.
static void log_measurements(session *s, test_record *t)
{
    take_measurements(t, s->opt);
    for (const measurement &m : t->measurements)
        log_line(s, '*', "test " + test_name(*t) + " measured " + measurement_text(m));
    if (!t->warning.empty()) log_line(s, '*', "test " + test_name(*t) + " warning: " + t->warning);
}

// pt's BUILD line from its banner, kept for the record.
static void note_build(session *s, const reader &r)
{
    for (const read_line &l : r.lines) {
        match_caps caps;
        if (l.cut || !match_line(pt_text[TXT_BANNER_BUILD], l.gbk, &caps)) continue;
        size_t ignored = 0;
        s->pt_build = gbk_to_utf8(l.gbk, &ignored);
    }
}

// Logs and shows what changed in a key's tests since the last look: begun, judged.
static void show_changes(session *s, int first, int count)
{
    for (int k = 0; k < count; ++k) {
        test_record &t = s->tests[static_cast<size_t>(first + k)];
        if (t.part.started && !t.shown_begin) {
            t.shown_begin = true;
            log_line(s, '*', "test " + test_name(t) + " begins");
            progress_start(s, first + k);
            board_event("test", test_name(t));
        }
        if (t.part.result != outcome::pending && !t.shown_end) {
            t.shown_end = true;
            if (!t.note.empty())
                t.part.message = t.note + (t.part.message.empty() ? "" : "; " + t.part.message);
            log_measurements(s, &t);
            log_line(s, '*',
                     "test " + test_name(t) + ": " + outcome_name(t.part.result) +
                         (t.part.message.empty() ? "" : " (" + t.part.message + ")"));
            progress_done(s, first + k);
        }
    }
}

static bool wait_first_prompt(session *s, reader *r)
{
    double begin = now_s(), asked = begin;
    while (!r->at_prompt) {
        if (stopped(s)) return false;
        if (!pump(s, r, 100)) {
            s->error = "the line dropped before pt's prompt: " + s->line.drop_reason + "; " +
                       what_was_seen(*s, *r);
            return false;
        }
        note_build(s, *r);
        // The boot's lines are in the transcript; holding them would let a flood grow memory.
        if (!r->at_prompt) r->lines.clear();
        double now = now_s();
        if (now - begin > s->opt.prompt_wait_s) {
            s->error = "no pt prompt within " + seconds_text(s->opt.prompt_wait_s) + "; " +
                       what_was_seen(*s, *r);
            return false;
        }
        // Already running pt shows its prompt again for an empty line.
        if (s->opt.start == nullptr && now - asked > REPROMPT_S && now - r->last_byte > 1) {
            send(s, "\n");
            asked = now;
        }
    }
    r->lines.clear();
    return true;
}

// A line between pt's prompt and the next key's echo: only the kernel's may stand there.
// Anything else makes the last test that ran an error (the station's, before the first key).
static void stray_line(session *s, const read_line &l)
{
    // After pt's prompt: its echo of a line typed to it (the start line, an Enter) or a kernel
    // message; either may stand, but not a panic or a failure text.
    std::string rest = l.gbk;
    bool prompt = !l.cut && prompt_line(l.gbk, &rest);
    if (rest.empty()) return;
    std::string foreign = l.cut ? "" : foreign_reason(rest);
    bool clean = !l.cut && foreign.empty() && !holds_failure_text(rest);
    if (clean && (prompt || is_kernel_line(rest))) return;
    size_t ignored = 0;
    std::string why = (foreign.empty() ? "" : foreign + ", ") +
                      "after pt's prompt, before the next key: \"" + gbk_to_utf8(l.gbk, &ignored) +
                      "\"" + (l.cut ? " (cut)" : "");
    for (size_t i = s->tests.size(); i-- > 0;) {
        test_record &t = s->tests[i];
        if (!t.part.started) continue;
        if (t.part.result == outcome::pass || t.part.result == outcome::fail ||
            t.part.result == outcome::pending) {
            t.part.result = outcome::error;
            t.part.message = why + (t.part.message.empty() ? "" : "; " + t.part.message);
            log_line(s, '*', "test " + test_name(t) + ": error (" + t.part.message + ")");
        }
        return;
    }
    if (s->error.empty()) s->error = why;
}

static void stray_lines(session *s, reader *r)
{
    for (const read_line &l : r->lines)
        stray_line(s, l);
    r->lines.clear();
}

// Waits out the pause before pt reads; false when the prompt did not come.
static bool ready_for_key(session *s, reader *r, double wait_s)
{
    double begin = now_s();
    while (!r->at_prompt || now_s() < r->prompt_at + KEY_DELAY_S) {
        if (stopped(s)) return false;
        if (!pump(s, r, 20)) return false;
        stray_lines(s, r);
        if (!r->at_prompt && now_s() - begin > wait_s) return false;
    }
    stray_lines(s, r);
    return true;
}

// Types the key and waits for pt to show it after its prompt (a kernel message may come
// between the two).
static bool type_key(session *s, reader *r, char key)
{
    if (!send(s, std::string(1, key) + "\n")) {
        s->error = "the line dropped: " + s->line.drop_reason;
        return false;
    }
    double begin = now_s();
    // The prompt's line already ended (a kernel message after it): the echo has a line alone.
    bool after_prompt = r->partial.find(prompt_text()) == std::string::npos;
    for (;;) {
        for (size_t i = 0; i < r->lines.size(); ++i) {
            const read_line &l = r->lines[i];
            std::string echo;
            if (!l.cut && prompt_line(l.gbk, &echo)) {
                after_prompt = true;
                if (echo.empty() || is_kernel_line(echo)) {
                    stray_line(s, l);
                    continue;
                }
            } else if (after_prompt && !l.cut && !is_kernel_line(l.gbk)) {
                echo = l.gbk;
            } else {
                stray_line(s, l);
                continue;
            }
            if (echo[0] == key && echo.size() == 1) {
                // What followed the echo in the same read is the test's.
                r->lines.erase(r->lines.begin(), r->lines.begin() + static_cast<long>(i) + 1);
                return true;
            }
            s->error = std::string("pt answered the key ") + key + " with \"" + escape(echo) + "\"";
            return false;
        }
        r->lines.clear();
        if (stopped(s)) return false;
        if (!pump(s, r, 50)) {
            s->error = "the line dropped: " + s->line.drop_reason;
            return false;
        }
        if (now_s() - begin > ECHO_WAIT_S) {
            s->error = std::string("pt did not take the key ") + key + " within " +
                       seconds_text(ECHO_WAIT_S) + "; " + what_was_seen(*s, *r);
            return false;
        }
    }
}

enum class key_end { done, quit, abandon };

// The alarm test's bound. The trigger form waits for its input as long as the operator lets it;
// the station ends that wait with pt's own way out (a line typed during it) after
// --trigger-wait, then allows for the pulse train and the last poll.
static double alarm_bound(session *s, test_record *t, const part_state &p, double now,
                          bool *way_out_sent)
{
    double bound = kind_table[p.kind].bound_s * s->opt.bound_scale;
    if (p.kind != test_kind::ALARM1 || p.form != alarm_form::trigger) return bound;
    if (!*way_out_sent && now - p.t_start >= s->opt.trigger_wait_s) {
        t->note = "the alarm input was not triggered within " +
                  seconds_text(s->opt.trigger_wait_s) + "; the station ended the wait";
        log_line(s, '*', t->note);
        send(s, "\n");
        *way_out_sent = true;
    }
    return s->opt.trigger_wait_s + TRIGGER_TAIL_S * s->opt.bound_scale;
}

// A test ran past its bound: judged an error; pt may still come back to its menu.
static key_end past_bound(session *s, reader *r, plan_run *run, int first, double bound)
{
    double now = now_s();
    part_state *p = run->parts[run->idx];
    std::string why = "no verdict within " + seconds_text(bound);
    if (r->last_byte > 0)
        why += " (pt silent for the last " + seconds_text(now - r->last_byte) + ")";
    if (p->kind == test_kind::ALARM1 && p->form == alarm_form::loop && p->hits.empty())
        why += "; a board of the trigger form needs --alarm-form trigger";
    part_judge(p, now, why);
    run->done = true;
    show_changes(s, first, run->plan->count);
    double grace_end = now + GRACE_S;
    while (!r->at_prompt && now_s() < grace_end && !stopped(s)) {
        if (!pump(s, r, 100)) break;
        r->lines.clear();
    }
    if (r->at_prompt) return key_end::quit;
    s->error = "pt did not come back to its menu after " +
               test_name(s->tests[static_cast<size_t>(first + run->idx)]) + " ran past its bound";
    return key_end::abandon;
}

// Runs one key's tests (first..first+count-1 in s->tests) from its echo to the next prompt.
static key_end run_key(session *s, reader *r, int first)
{
    const key_plan *plan = plan_for_key(s->tests[static_cast<size_t>(first)].key);
    int count = plan->count;
    part_state *parts[PLAN_MAX];
    for (int k = 0; k < count; ++k)
        parts[k] = &s->tests[static_cast<size_t>(first + k)].part;
    plan_run run;
    plan_begin(&run, plan, parts, now_s(), s->opt.alarm);
    show_changes(s, first, count);
    bool way_out_sent = false;
    double closed_at = 0, last_tick = now_s();

    for (;;) {
        bool alive = pump(s, r, 100);
        double now = now_s();
        size_t taken = 0;
        for (; taken < r->lines.size() && !run.done; ++taken) {
            const read_line &l = r->lines[taken];
            std::string echo;
            int before = run.idx;
            if (!l.cut && prompt_line(l.gbk, &echo)) {
                // This line's rest and what follows stand between the prompt and the next key.
                plan_prompt(&run, now);
                break;
            }
            if (l.cut)
                plan_long_line(&run, l.gbk, now);
            else
                plan_line(&run, l.gbk, now);
            if (run.idx != before) way_out_sent = false;
        }
        r->lines.erase(r->lines.begin(), r->lines.begin() + static_cast<long>(taken));
        if (r->at_prompt) plan_prompt(&run, now);
        show_changes(s, first, count);
        if (!run.left.empty()) {
            // No prompt of this pt will come: the board is booting or dead.
            s->error = "the board left pt: \"" + run.left + "\"";
            part_judge(parts[run.idx], now, s->error);
            show_changes(s, first, count);
            return key_end::abandon;
        }
        if (r->at_prompt || run.done) return key_end::done;

        std::string why;
        if (!alive) {
            s->error = "the line dropped: " + s->line.drop_reason;
            why = s->error;
        } else if (stopped(s)) {
            why = s->error;
        }
        if (!why.empty()) {
            part_judge(parts[run.idx], now, why);
            show_changes(s, first, count);
            return key_end::abandon;
        }
        if (plan_all_closed(run)) {
            if (closed_at == 0) closed_at = now;
            if (now - closed_at > PROMPT_AFTER_S) {
                s->error =
                    "pt did not show its menu again after the test; " + what_was_seen(*s, *r);
                // Its last line was seen, but a test is judged only at the next prompt: an
                // error, pt's own verdict kept beside it.
                part_state *p = parts[run.idx];
                part_judge(p, now, "");
                if (p->result != outcome::error) {
                    p->message = s->error + "; pt's own verdict was " + outcome_name(p->result) +
                                 (p->message.empty() ? "" : ": " + p->message);
                    p->result = outcome::error;
                }
                show_changes(s, first, count);
                return key_end::abandon;
            }
            continue;
        }
        closed_at = 0;

        test_record &t = s->tests[static_cast<size_t>(first + run.idx)];
        if (now - last_tick >= 1) {
            progress_tick(s, first + run.idx);
            last_tick = now;
        }
        double bound = alarm_bound(s, &t, *parts[run.idx], now, &way_out_sent);
        if (now - parts[run.idx]->t_start > bound) return past_bound(s, r, &run, first, bound);
    }
}

// After q nothing of pt's is judged any more, but a failure text of its own still makes the
// run no pass; the lines are dropped as they are looked at, so a flood holds no memory.
static bool pump_after_quit(session *s, reader *r, int timeout_ms)
{
    bool up = pump(s, r, timeout_ms);
    for (const read_line &l : r->lines) {
        if (s->error.empty() && !is_kernel_line(l.gbk) && holds_failure_text(l.gbk)) {
            size_t ignored = 0;
            s->error = "a failure text of pt after q: " + gbk_to_utf8(l.gbk, &ignored);
        }
    }
    r->lines.clear();
    return up;
}

static void quit_pt(session *s, reader *r)
{
    if (!ready_for_key(s, r, GRACE_S)) {
        if (s->error.empty()) s->error = "cannot end pt: no prompt; " + what_was_seen(*s, *r);
        return;
    }
    if (!type_key(s, r, 'q')) return;
    // With --start the command is a shell or a console that goes on after pt: pt's end shows
    // as on a serial line.
    if (s->line.child > 0 && s->opt.start == nullptr) {
        double begin = now_s();
        while (!s->line.child_ended && now_s() - begin < QUIT_EXIT_S)
            if (!pump_after_quit(s, r, 50)) break;
        if (!s->line.child_ended) {
            s->error = "pt did not end after q";
            return;
        }
        // What pt wrote just before it ended may still wait in the terminal: read it to the
        // hang-up (or to a pause, when something pt started keeps the terminal open).
        double last = now_s();
        size_t seen = s->bytes_seen;
        while (now_s() - last < 0.2 && pump_after_quit(s, r, 50))
            if (s->bytes_seen != seen) {
                seen = s->bytes_seen;
                last = now_s();
            }
        int st = s->line.child_status;
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            s->quit_confirmed = true;
            log_line(s, '*', "pt ended with status 0");
        } else {
            s->error =
                "pt ended after q, but not with status 0 (wait status " + std::to_string(st) + ")";
        }
        return;
    }
    // On a serial line pt's end shows only as silence: no prompt again, not even for Enter.
    for (int round = 0; round < 2; ++round) {
        double begin = now_s();
        while (now_s() - begin < QUIT_QUIET_S)
            if (!pump_after_quit(s, r, 50)) break;
        if (r->at_prompt) {
            s->error = "pt still shows its prompt after q";
            return;
        }
        if (round == 0 && !send(s, "\n")) break;
    }
    s->quit_confirmed = true;
    log_line(s, '*', "pt has ended: no prompt for Enter after q");
}

// The dialogue from the start line to the last key's prompt; false when pt cannot be asked to
// end (no prompt, the line gone, a test abandoned).
static bool run_keys(session *s, reader *r)
{
    if (s->opt.start != nullptr)
        send(s, std::string(s->opt.start) + "\n");
    else
        send(s, "\n");
    if (!wait_first_prompt(s, r)) return false;
    size_t i = 0;
    while (i < s->tests.size()) {
        if (!ready_for_key(s, r, PROMPT_AFTER_S)) {
            if (s->error.empty()) s->error = "pt did not show its prompt; " + what_was_seen(*s, *r);
            return false;
        }
        if (!type_key(s, r, s->tests[i].key)) return false;
        key_end e = run_key(s, r, static_cast<int>(i));
        i += static_cast<size_t>(s->tests[i].count);
        if (e == key_end::abandon) return false;
        if (e != key_end::done) break;
    }
    return true;
}

void run_session(session *s, bool keep_line)
{
    std::string err;
    if (s->line.fd < 0)
        err = s->opt.command != nullptr ? line_spawn(&s->line, s->opt.command)
                                        : line_open_serial(&s->line, s->opt.serial, s->opt.baud);
    log_header(s);
    reader r;
    if (!err.empty())
        s->error = err;
    else if (run_keys(s, &r) && !s->line.dropped && !stopped(s))
        quit_pt(s, &r);
    // A stop signal after the last prompt still leaves its reason in the record.
    stopped(s);
    if (r.logged < r.partial.size()) {
        size_t ignored = 0;
        log_line(s, '<', gbk_to_utf8(r.partial.substr(r.logged), &ignored));
    }
    if (!s->error.empty()) log_line(s, '*', "station: " + s->error);
    if (!keep_line) line_close(&s->line);
}
