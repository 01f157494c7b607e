// One board: the dialogue with pt from its prompt to its exit, with every test judged.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "judge.h"
#include "line.h"

struct station_options {
    const char *serial = nullptr;
    long baud = 115200;
    const char *start = nullptr; // the line that starts pt, when given
    std::string keys = "0";
    const char *board_id = nullptr;
    const char *junit = nullptr;
    const char *log = nullptr;
    char **command = nullptr;            // after --
    double trigger_wait_s = 30;          // the trigger-form alarm test's wait before the way out
    double prompt_wait_s = 15;           // for pt's first prompt
    double bound_scale = 1.0;            // every test's bound times this
    alarm_form alarm = alarm_form::loop; // which alarm test the board's family runs
};

// One test of pt in the plan: the key that runs it and, for key 0, which of its four.
struct test_record {
    char key;
    int count; // the tests its key runs
    part_state part;
    std::string note; // the station's own remark (the trigger wait ended by the station)
    bool shown_begin = false, shown_end = false;
};

struct session {
    station_options opt;
    pt_line line;
    std::vector<test_record> tests;
    std::string error; // the station-level trouble, UTF-8; empty when none
    bool quit_confirmed = false;
    double t0 = 0; // monotonic seconds at the start
    long long wall_start_ms = 0;
    FILE *log = nullptr;
    bool progress = false; // standard output is a terminal
    // What came over the line before the first prompt and lately, for error reports.
    size_t bytes_seen = 0, noise_seen = 0;
    std::vector<std::string> recent;
};

// Monotonic seconds.
double now_s();
// Runs the whole dialogue; the results are in s.
void run_session(session *s);
// 0 every test passed, 1 one failed, 2 the station could not run them all.
int session_status(const session &s);

// Test names for reports: "1 测试报警(一进一出)", for key 0 "0/3 测试RS485".
std::string test_name(const test_record &t);
