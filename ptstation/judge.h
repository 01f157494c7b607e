// What each of pt's tests prints and how the station judges it: a table per test of pt's own
// texts with what each means, the keys that run them, and the verdict from the lines seen.
#pragma once

#include <string>
#include <vector>

#include "match.h"
#include "outcome.h"
#include "station_texts.h"

enum test_kind : int {
    K_ALARM1,
    K_ALARM2,
    K_RS485,
    K_RTC,
    K_ICR_BULLET_BOTH,
    K_ICR_BULLET_LEFT,
    K_ICR_BULLET_RIGHT,
    K_ICR_DOME_BOTH,
    K_ICR_DOME_LEFT,
    K_ICR_DOME_RIGHT,
    K_FRONT_RESET,
    K_RESTORE,
    K_SD,
    K_INFO,
    KIND_COUNT
};

// What a line of a test means.
enum rule_role : unsigned char {
    R_STEP,      // progress that a pass needs (a cycle passed, a reading, a banner)
    R_PASS,      // pt's verdict: passed
    R_FAIL,      // pt's verdict: failed
    R_FAIL_LINE, // a failure pt reports on the way; the test fails
    R_INFO,      // a value worth keeping (sizes, board parameters)
    R_ZERO,      // a count that must be 0 (capture `cap`): else a failure
};

// Rule flags.
constexpr unsigned char F_ENDS = 1;         // the test prints nothing after this line
constexpr unsigned char F_ENDS_NONZERO = 2; // ... when its count (`cap`) is not 0
constexpr unsigned char F_STARTS = 4;       // the first line of its own: key 0 moves on to it
constexpr unsigned char F_PREFIX = 8;       // a prefix (perror's): what follows does not matter
constexpr unsigned char F_LOOP_FORM = 16;   // only the loop form of the alarm test prints it
constexpr unsigned char F_MARKS = 32;       // a line of these marks, counted one by one

struct rule {
    text_id text;
    rule_role role;
    unsigned char flags;
    signed char cap; // the capture R_ZERO and F_ENDS_NONZERO look at
    // The texts the line's %s may be (pt fills it from the table); TEXT_COUNT: any.
    text_id word1 = TEXT_COUNT, word2 = TEXT_COUNT;
};

struct kind_info {
    test_kind kind;
    char key;       // the menu key that runs this test alone
    text_id menu;   // its menu text
    const char *id; // short ASCII name for logs and JUnit class names
    int bound_s;    // longest time it may take, from its waits with a margin
    const rule *rules;
    int rule_count;
};
extern const kind_info kind_table[KIND_COUNT];
// Lines of the driver interface that any test may print.
extern const rule generic_rules[];
extern const int generic_rule_count;

// The tests a key runs, in order (key 0 runs four).
constexpr int PLAN_MAX = 4;
struct key_plan {
    char key;
    int count;
    test_kind parts[PLAN_MAX];
};
// The plan of a menu key; null for keys that run no test (h, q, unknown).
const key_plan *plan_for_key(char key);

struct hit {
    text_id text;
    rule_role role;
    match_caps caps;
};

// One test of pt as the station saw it.
struct part_state {
    test_kind kind = K_ALARM1;
    std::vector<hit> hits;
    std::vector<std::string> failures; // pt's failure lines (UTF-8)
    std::vector<std::string> info;     // value lines (UTF-8)
    std::vector<std::string> lines;    // every line of the test (UTF-8), for the report
    size_t noise = 0;                  // bytes that were not GBK text
    std::string noise_line;            // the first line that held them (escaped)
    int marks = 0;
    int loop_lines = 0;
    bool started = false;
    outcome result = outcome::pending;
    std::string message; // UTF-8: failure lines, or why it is an error
    double t_start = 0, t_end = 0;
};

// How a line relates to the test it was given to.
enum line_fit { L_OURS, L_UNKNOWN, L_ENDS, L_NEXT };

void part_begin(part_state *p, test_kind kind, double now);
// Takes one line of pt's output (GBK, line end removed). L_NEXT: the line starts a later test
// of `plan` (then it is not taken). The line is kept in p->lines in all other cases.
line_fit part_line(part_state *p, const std::string &gbk, const key_plan *plan, int index);
// The verdict from what was seen; `why` (UTF-8, may be empty) is what ended it if pt gave no
// verdict of its own (a timeout, a dropped line, the prompt too early).
void part_judge(part_state *p, double now, const std::string &why);

// True for the lines a pass of this kind needs (and no other); exposed for the tests.
bool part_passed(const part_state &p, std::string *missing);

// The index in `plan` of the later test that `gbk` starts, or -1.
int plan_next_start(const key_plan *plan, int index, const std::string &gbk);

// A key's tests in turn: parts[i] is the state of plan->parts[i], *idx the one running (count
// once all have ended). A line goes to the running test; its last line begins the next one,
// and so does a line that only a later test prints (the tests between get an error).
void plan_line(part_state *const parts[], const key_plan *plan, int *idx, const std::string &gbk,
               double now);
// pt's prompt is back: the running test is judged from what it printed; later ones never ran.
void plan_prompt(part_state *const parts[], const key_plan *plan, int *idx, double now);
