// What each of pt's tests prints and how the station judges it: a table per test of pt's own
// texts with what each means, the keys that run them (pt/menu.def), and the verdict from every
// line seen from the key's echo to the prompt.
#pragma once

#include <string>
#include <vector>

#include "match.h"
#include "menu.h"
#include "outcome.h"
#include "station_texts.h"

// pt's tests, in the order of its menu table.
using test_kind = pt_test;
constexpr int KIND_COUNT = static_cast<int>(pt_test::count);

// What a line of a test means.
enum class rule_role : unsigned char {
    step,      // progress that a pass needs (a cycle passed, a reading, a banner)
    pass,      // pt's verdict: passed
    fail,      // pt's verdict: failed
    fail_line, // a failure pt reports on the way; the test fails
    info,      // a value worth keeping (sizes, board parameters)
    zero,      // a count that must be 0 (capture `cap`): else a failure
};

enum class rule_flag : unsigned char {
    none = 0,
    ends = 1,         // the test prints nothing after this line
    ends_nonzero = 2, // ... when its count (`cap`) is not 0
    starts = 4,       // the first line of its own: key 0 moves on to it
    prefix = 8,       // a prefix (perror's): what follows does not matter
    loop_form = 16,   // only the loop form of the alarm test prints it
    marks = 32,       // a line of these marks, counted one by one
    date = 64,        // year, month, day, hour, minute, second: a real date and time
};
constexpr rule_flag operator|(rule_flag a, rule_flag b)
{
    return static_cast<rule_flag>(static_cast<unsigned char>(a) | static_cast<unsigned char>(b));
}
constexpr bool has(rule_flag set, rule_flag f)
{
    return (static_cast<unsigned char>(set) & static_cast<unsigned char>(f)) != 0;
}

struct rule {
    text_id text;
    rule_role role;
    rule_flag flags = rule_flag::none;
    signed char cap = -1; // the capture `zero` and `ends_nonzero` look at
    // The texts the line's %s may be (pt fills it from the table); TEXT_COUNT: any.
    text_id word1 = TEXT_COUNT, word2 = TEXT_COUNT;
};

// What a pass needs, in order: `count` lines of `text` in a row, each with capture cap_a equal
// to val_a and cap_b to val_b where those are >= 0. Marks: one line of val_a marks.
struct need {
    text_id text;
    int count;
    signed char cap_a = -1;
    long val_a = 0;
    signed char cap_b = -1;
    long val_b = 0;
};

template <typename T> struct span_of {
    const T *items = nullptr;
    int count = 0;
    constexpr const T *begin() const { return items; }
    constexpr const T *end() const { return items + count; }
};
using rule_list = span_of<rule>;
using need_list = span_of<need>;

// How the station judges one kind: its own rules, the rules it shares with other kinds, and
// what a pass consists of (the alarm test's trigger form apart).
struct judge_row {
    test_kind kind;
    rule_list own;
    rule_list shared;
    need_list needs;
    need_list trigger_needs;
    bool hand_over; // pt runs the main application's commands before and after it
};

struct kind_info {
    test_kind kind;
    char key;       // the menu key that runs this test alone
    text_id menu;   // its menu text
    const char *id; // short ASCII name for logs and JUnit class names
    int bound_s;    // longest time it may take, from its waits with a margin
    const judge_row *judge;
};
struct kind_table_type {
    kind_info rows[KIND_COUNT];
    const kind_info &operator[](test_kind k) const { return rows[static_cast<int>(k)]; }
    const kind_info *begin() const { return rows; }
    const kind_info *end() const { return rows + KIND_COUNT; }
};
extern const kind_table_type kind_table;
// Lines of the driver interface that any test may print.
extern const rule_list generic_rules;

// The tests a key runs, in order (key 0 runs four).
constexpr int PLAN_MAX = 4;
struct key_plan {
    char key;
    int count;
    test_kind parts[PLAN_MAX];
};
// The plan of a menu key; null for keys that run no test (h, q, unknown).
const key_plan *plan_for_key(char key);

// Which alarm test the board's family runs: five loop cycles, or a wait for its input
// followed by three pulses and the verdict alone.
enum class alarm_form { loop, trigger };
// "loop" or "trigger"; false for anything else.
bool parse_alarm_form(const char *text, alarm_form *form);

struct hit {
    text_id text;
    rule_role role;
    match_caps caps;
    double t;
};

// Lines one test keeps; pt prints far fewer, so more is an error and memory stays bounded.
constexpr size_t PART_LINES_MAX = 256;
// The longest line read: far above any of pt's texts; a longer one is cut and an error.
constexpr size_t LINE_MAX_BYTES = 4096;

// One test of pt as the station saw it.
struct part_state {
    test_kind kind = test_kind::ALARM1;
    alarm_form form = alarm_form::loop;
    std::vector<hit> hits;
    std::vector<std::string> failures; // pt's failure lines (UTF-8)
    std::vector<std::string> info;     // value lines (UTF-8)
    std::vector<std::string> lines;    // every line of the test (UTF-8), for the report
    std::vector<std::string> unknown;  // lines no rule of the test explains (UTF-8)
    // What the hand-over commands printed before the test's first line and after its last.
    std::vector<std::string> hand_over_before, hand_over_after;
    size_t dropped = 0;     // lines past PART_LINES_MAX
    size_t noise = 0;       // bytes that were not GBK text
    std::string noise_line; // the first line that held them (escaped)
    std::string trouble;    // what makes it an error whatever pt says (UTF-8)
    bool started = false;
    bool closed = false;  // its last line was seen: only hand-over output may follow
    bool at_first = true; // nothing of its own yet (hand-over output may stand before)
    outcome result = outcome::pending;
    std::string message; // UTF-8: failure lines, or why it is an error
    double t_start = 0, t_end = 0;
};

void part_begin(part_state *p, test_kind kind, double now, alarm_form form = alarm_form::loop);
// The verdict from what was seen; `why` (UTF-8, may be empty) is what ended it if pt gave no
// verdict of its own (a timeout, a dropped line, the prompt too early).
void part_judge(part_state *p, double now, const std::string &why);
// True for exactly the lines a pass of this kind consists of; exposed for the tests.
bool part_passed(const part_state &p, std::string *missing);

// A key's tests in turn, from its echo to the next prompt: parts[i] is the state of
// plan->parts[i], idx the one running. Every line goes to the running test; a line that only a
// later test prints moves on to it (the tests between get an error).
struct plan_run {
    const key_plan *plan = nullptr;
    part_state *parts[PLAN_MAX] = {};
    int idx = 0;
    bool done = false; // the prompt came, or the run was stopped
    std::string left;  // the line (UTF-8) that showed the board left pt: a panic, a boot loader
};
void plan_begin(plan_run *run, const key_plan *plan, part_state *const parts[], double now,
                alarm_form form);
void plan_line(plan_run *run, const std::string &gbk, double now);
// A line longer than LINE_MAX_BYTES: its beginning, for the message.
void plan_long_line(plan_run *run, const std::string &head, double now);
// pt's prompt is back: the running test is judged from what it printed; later ones never ran.
void plan_prompt(plan_run *run, double now);
// The last test printed its last line: only the prompt (or hand-over output) may follow.
bool plan_all_closed(const plan_run &run);

// Lines that stand outside every test.
// Printk's own form, "[    1.234567] ...": the kernel's, logged and never taken as pt's.
bool is_kernel_line(const std::string &gbk);
// Why the line shows the board is no longer in pt's hands (a kernel panic or oops, a boot
// loader, pt's banner or menu again, a shell prompt); empty when it does not.
std::string foreign_reason(const std::string &gbk);
// A line of a kernel's panic or oops, or of a boot loader: the board left pt.
bool left_pt(const std::string &gbk);
// pt's prompt as it prints it (GBK), the text that ends each key.
const std::string &prompt_text();
// A known failure text of pt anywhere in the line.
bool holds_failure_text(const std::string &gbk);
