// Board after board on one line: the line watched without a byte sent until a board comes,
// its id taken, its tests run, its records written under that id.
#include "loop.h"

#include <algorithm>
#include <unistd.h>

#include "board_run.h"
#include "events.h"
#include "match.h"
#include "record_paths.h"
#include "report.h"
#include "signals.h"

static constexpr double REOPEN_S = 1;
// After boot output the board is up once it shows a prompt, or after this long without a byte.
static constexpr double SETTLE_S = 3;
static constexpr double QUIET_S = 0.5;
static constexpr double ID_COMMAND_WAIT_S = 5;
// Once a board is announced it may be asked for its shell prompt (Enter), this often.
static constexpr double POKE_S = 5;
static constexpr size_t ID_MAX = 256;

// What the line shows, read without a byte sent.
struct watch {
    std::string partial; // the line still open: a prompt, when the board waits
    bool boot = false;   // boot output seen since the last look
    double last_byte = 0;
    bool keep = false; // keep complete lines in `lines`
    std::vector<std::string> lines;
};

// Ids scanned for this socket, a line each from the supervisor.
struct scans {
    int fd;
    std::string partial;
    std::vector<std::string> ids;
    bool ended = false; // the station's input has ended: no id will be scanned any more
};

// A boot loader, a panic, or the kernel's first second ("[    0.123456] ..."): a board that
// starts. Later kernel messages come from a board that is up and announce nothing.
static bool is_boot_line(const std::string &line)
{
    if (left_pt(line)) return true;
    return is_kernel_line(line) && line.rfind("[    0.", 0) == 0;
}

static std::string without_cr(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// The open line as a prompt: a line-editing shell (BusyBox ash) asks the terminal for the
// cursor's place right after its prompt (ESC [ 6 n); no terminal answers on a serial line.
static std::string shell_prompt_part(const std::string &partial)
{
    std::string p = without_cr(partial);
    static const std::string ask = "\x1b[6n";
    if (p.size() >= ask.size() && p.compare(p.size() - ask.size(), ask.size(), ask) == 0)
        p.resize(p.size() - ask.size());
    return p;
}

// Reads what the line has within timeout_ms; false once it dropped.
static bool watch_line(pt_line *l, watch *w, int timeout_ms)
{
    char buf[4096];
    int n = line_read(l, buf, sizeof buf, timeout_ms);
    if (n < 0) return false;
    if (n > 0) w->last_byte = now_s();
    for (int i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
            if (w->partial.size() < LINE_MAX_BYTES) w->partial += buf[i];
            continue;
        }
        std::string line = without_cr(w->partial);
        w->partial.clear();
        if (is_boot_line(line)) w->boot = true;
        if (w->keep) w->lines.push_back(line);
    }
    return true;
}

static void read_scans(scans *s)
{
    char buf[512];
    ssize_t n;
    while (!s->ended && (n = read(s->fd, buf, sizeof buf)) >= 0) {
        if (n == 0) {
            s->ended = true;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                if (s->partial.size() < ID_MAX) s->partial += buf[i];
                continue;
            }
            std::string id = without_cr(s->partial);
            s->partial.clear();
            if (!id.empty()) s->ids.push_back(id);
        }
    }
}

// The first line the board's shell prints for --id-command after its echo of the command
// (kernel messages aside). What comes before the echo is the shell's own: a prompt redrawn, the
// end of a line typed before. Empty on success, else why not.
static std::string read_id(const station_options &o, pt_line *l, watch *w, std::string *id)
{
    const std::string cmd = o.id_command;
    w->lines.clear();
    w->keep = true;
    scope_exit stop_keeping([&] {
        w->keep = false;
        w->lines.clear();
    });
    if (!line_write(l, cmd + "\n")) return "the line dropped: " + l->drop_reason;
    double begin = now_s();
    bool echo_seen = false;
    size_t next = 0;
    while (now_s() - begin < ID_COMMAND_WAIT_S) {
        if (station_stop_signal() != 0) return "the station was stopped";
        if (!watch_line(l, w, 50)) return "the line dropped: " + l->drop_reason;
        for (; next < w->lines.size(); ++next) {
            const std::string &line = w->lines[next];
            if (!echo_seen) {
                echo_seen = line.find(cmd) != std::string::npos;
                continue;
            }
            if (is_kernel_line(line)) continue;
            if (line.empty()) return "--id-command printed an empty line";
            *id = line.substr(0, ID_MAX);
            return "";
        }
    }
    return std::string(echo_seen ? "--id-command printed no line"
                                 : "the shell did not echo --id-command") +
           " within " + std::to_string(int(ID_COMMAND_WAIT_S)) + " s";
}

enum class wait_end { board, stop, line_gone, no_id };

struct board_ready {
    std::string id;
    bool at_pt = false; // pt's prompt is on the line already: no start line
};

// What is still missing before the board can be tested, once it is announced and settled.
struct board_wait {
    std::string id;
    bool scanned = false;       // the id came from the terminal, not from the board
    bool confirmed = false;     // a repeat of the last id scanned again
    bool command_tried = false; // --id-command ran (and failed): the id must be scanned
    bool id_read = false;       // read from the board's shell just now: the board is up
    bool asked_id = false, asked_confirm = false;
    bool announced = false;
    double announced_at = 0, poked = 0;
};

static void announce(board_wait *b)
{
    if (b->announced) return;
    b->announced = true;
    b->announced_at = now_s();
}

static void take_scans(scans *sc, board_wait *b)
{
    read_scans(sc);
    for (const std::string &scan : sc->ids) {
        if (b->asked_confirm && scan == b->id) {
            b->confirmed = true;
            continue;
        }
        // A new id announces a board: the one on the line now, or the next one.
        b->id = scan;
        b->scanned = true;
        b->confirmed = b->asked_id = b->asked_confirm = false;
        announce(b);
        board_event("id", record_id(scan.c_str()));
    }
    sc->ids.clear();
}

// Watches the line until a board is there with its id. Nothing is sent until a board is
// announced (boot output, a newly scanned id; for the first board also a prompt); then Enter
// may be typed to find its shell for --id-command.
static wait_end wait_for_board(const station_options &o, pt_line *l, scans *sc, bool first,
                               const std::string &last_id, bool announced, board_ready *out)
{
    watch w;
    board_wait b;
    if (announced) announce(&b);
    board_event("wait", "");
    for (;;) {
        if (station_stop_signal() != 0) return wait_end::stop;
        if (!watch_line(l, &w, 100)) return wait_end::line_gone;
        take_scans(sc, &b);
        if (w.boot) {
            // A board that starts: one read from its shell must be read again.
            w.boot = false;
            if (!b.scanned) b.id.clear();
            b.confirmed = b.asked_confirm = b.command_tried = b.id_read = false;
            b.announced = false;
            announce(&b);
            board_event("boot", "");
        }
        const std::string &p = prompt_text();
        bool at_pt = w.partial.size() >= p.size() &&
                     w.partial.compare(w.partial.size() - p.size(), p.size(), p) == 0;
        bool at_shell = !at_pt && foreign_reason(shell_prompt_part(w.partial)) == "a shell prompt";
        if (first && (at_pt || at_shell)) announce(&b);
        if (!b.announced) continue;
        double now = now_s();
        // Boot output goes on for a while; a board announced by its id alone may be at rest.
        double settle = w.last_byte > b.announced_at ? SETTLE_S : QUIET_S;
        if (!at_pt && !at_shell && !b.id_read &&
            now - std::max(w.last_byte, b.announced_at) < settle)
            continue;
        if (b.id.empty() && o.id_command != nullptr && !at_pt && !b.command_tried) {
            if (!at_shell) {
                if (now - b.poked > POKE_S) {
                    line_write(l, "\n");
                    b.poked = now;
                }
                continue;
            }
            std::string why = read_id(o, l, &w, &b.id);
            if (!why.empty()) {
                b.command_tried = true;
                b.id.clear();
                board_event("note", why);
                continue;
            }
            board_event("id", record_id(b.id.c_str()));
            b.id_read = true;
            continue;
        }
        if ((b.id.empty() || (b.id == last_id && !b.confirmed)) && sc->ended) {
            // Nobody can scan it: one board is not tested; a loop waits for the next boot.
            if (!o.loop) return wait_end::no_id;
            if (!b.asked_id) board_event("note", "no id can be scanned: the station's input ended");
            b.asked_id = true;
            continue;
        }
        if (b.id.empty()) {
            if (!b.asked_id)
                board_event("need-id", at_pt && o.id_command != nullptr
                                           ? "pt runs already: scan the board's id"
                                           : "scan the board's id");
            b.asked_id = true;
            continue;
        }
        // The same board again only when the operator says so: scanned once more.
        if (b.id == last_id && !b.confirmed) {
            if (!b.asked_confirm) board_event("confirm", record_id(b.id.c_str()));
            b.asked_confirm = true;
            continue;
        }
        out->id = b.id;
        out->at_pt = at_pt;
        return wait_end::board;
    }
}

// The board's session ended with the board gone from pt to a boot loader or a new kernel:
// the next board (or this one again) is booting.
static bool board_left(const session &s)
{
    for (const std::string &l : s.recent)
        if (is_boot_line(l)) return true;
    return false;
}

static int run_board(const station_options &o, int socket, const board_ready &b, pt_line *line,
                     bool *next_announced)
{
    session s;
    s.opt = o;
    s.opt.board_id = b.id.c_str();
    if (b.at_pt) s.opt.start = nullptr;
    std::string junit, log, json, why;
    if (o.junit != nullptr) why = new_record_path(o.junit, b.id, socket, ".xml", &junit);
    if (why.empty() && o.log != nullptr) why = new_record_path(o.log, b.id, socket, ".log", &log);
    if (why.empty() && o.json != nullptr)
        why = new_record_path(o.json, b.id, socket, ".json", &json);
    s.opt.junit = junit.empty() ? nullptr : junit.c_str();
    s.opt.log = log.empty() ? nullptr : log.c_str();
    s.opt.json = json.empty() ? nullptr : json.c_str();
    board_event("board", record_id(b.id.c_str()));
    plan_tests(&s);
    int status = 2;
    if (why.empty()) {
        line_move(&s.line, line);
        status = test_board(&s, true);
        line_move(line, &s.line);
    } else {
        status = refuse_board(&s, why);
    }
    std::string records;
    for (auto [kind, path] :
         {std::pair{"junit ", &junit}, std::pair{"log ", &log}, std::pair{"json ", &json}})
        if (!path->empty()) records += (records.empty() ? "" : ", ") + (kind + *path);
    if (!records.empty()) board_event("records", records);
    board_event("done", summary_line(s));
    *next_announced = board_left(s);
    return status;
}

// Opens the line; a line that cannot be opened is tried again each second in a loop.
static bool open_line(const station_options &o, pt_line *line, std::string *last_why)
{
    std::string why = o.command != nullptr ? line_spawn(line, o.command)
                                           : line_open_serial(line, o.serial, o.baud);
    if (why.empty()) return true;
    if (why != *last_why) board_event("line", why);
    *last_why = why;
    return false;
}

int socket_loop(const station_options &o, int socket, int ids_fd)
{
    scans sc{ids_fd, "", {}};
    pt_line line;
    std::string last_id, last_why;
    bool first = true, announced = !o.loop, spawned = false;
    int worst = 0;
    while (station_stop_signal() == 0) {
        if (line.fd < 0) {
            // A command's line is its own: when it has ended, no more boards can come.
            if (spawned) break;
            if (!open_line(o, &line, &last_why)) {
                if (!o.loop) return 2;
                usleep(static_cast<useconds_t>(REOPEN_S * 1e6));
                continue;
            }
            spawned = o.command != nullptr;
            last_why.clear();
        }
        board_ready b;
        wait_end e = wait_for_board(o, &line, &sc, first, last_id, announced, &b);
        if (e == wait_end::stop) break;
        if (e == wait_end::no_id) {
            board_event("note", "the board was not tested: no id for it, and the station's input "
                                "ended");
            worst = 2;
            break;
        }
        if (e == wait_end::line_gone) {
            board_event("line", "the line dropped: " + line.drop_reason);
            line_close(&line);
            if (!o.loop) return 2;
            continue;
        }
        worst = std::max(worst, run_board(o, socket, b, &line, &announced));
        last_id = b.id;
        first = false;
        if (!o.loop) break;
        if (line.dropped) line_close(&line);
    }
    line_close(&line);
    return worst;
}
