// The record of one board: how the station was asked to run, each test's outcome, the
// station's own trouble, and the exit status they make. Session and report both build on it.
#pragma once

#include <string>
#include <vector>

#include "judge.h"
#include "line.h"
#include "owned.h"

// A limit of the profile on one measurement: "sd.write_mbps >= 2.0".
enum class limit_op : unsigned char { ge, gt, le, lt, eq, ne };
struct limit {
    std::string name; // the measurement
    limit_op op = limit_op::ge;
    double bound = 0;
    std::string text; // as the records write it
    int line = 0;     // in the profile
};

// The profile a board is judged by (--profile): its name and checksum for the record.
struct station_profile {
    std::string path;   // empty: none
    std::string sha256; // of its bytes
    std::vector<limit> limits;
};

struct station_options {
    const char *serial = nullptr;
    long baud = 115200;
    const char *start = nullptr; // the line that starts pt, when given
    std::string keys = "0";
    const char *board_id = nullptr;
    const char *junit = nullptr;
    const char *log = nullptr;
    const char *results = nullptr;       // the results store: a SQLite file or a postgresql:// URL
    const char *spool = nullptr;         // where runs wait while the results server is away
    char **command = nullptr;            // after --
    double trigger_wait_s = 30;          // the trigger-form alarm test's wait before the way out
    double prompt_wait_s = 15;           // for pt's first prompt
    double bound_scale = 1.0;            // every test's bound times this
    alarm_form alarm = alarm_form::loop; // which alarm test the board's family runs
    bool keys_given = false, alarm_given = false; // on the command line (a profile may say them)
    const char *json = nullptr;                   // the JSON record, when asked for
    const char *classname_prefix = nullptr;       // before each test case's class name
    std::string socket;                           // the socket's label; the line's name if empty
    station_profile profile;
    // The lines the station runs side by side (each --serial in turn), and whether each tests
    // board after board; the outer loop takes this list as it stands when it starts.
    std::vector<std::string> sockets;
    bool loop = false;
    const char *id_command = nullptr; // typed on the board's shell before pt: the board's id
};

// One figure pt printed, as the station read it, and the profile's limit on it.
struct measurement {
    std::string name; // "sd.write_mbps", "board.frontend"
    double value = 0;
    std::string unit;   // "MB/s", "s"; empty for a count or a plain value
    std::string limit;  // the profile's line for it ("sd.write_mbps >= 2.0"), or empty
    bool within = true; // false when the limit is not kept
};

// One test of pt in the plan: the key that runs it and, for key 0, which of its four.
struct test_record {
    char key;
    int count; // the tests its key runs
    part_state part;
    std::string note; // the station's own remark (the trigger wait ended by the station)
    std::vector<measurement> measurements;
    std::string warning; // what the record notes without failing the test (a hand-over not run)
    bool measured = false;
    bool shown_begin = false, shown_end = false;
};

struct session {
    station_options opt;
    pt_line line;
    std::vector<test_record> tests;
    std::string error; // the station-level trouble, UTF-8; empty when none
    // A record that could not be written: the board has no trustworthy record, so no pass.
    std::string record_error;
    int record_error_test = -1; // the test running when it happened, or -1
    bool quit_confirmed = false;
    double t0 = 0; // monotonic seconds at the start
    long long wall_start_ms = 0;
    unique_fd log;         // the transcript, held (locked) from before the board is touched
    unique_fd junit;       // the file at the JUnit path, held likewise until it is replaced
    unique_fd json;        // the JSON record's, likewise
    std::string pt_build;  // pt's BUILD line, as its banner showed it (UTF-8)
    bool progress = false; // standard output is a terminal
    // What came over the line before the first prompt and lately, for error reports.
    size_t bytes_seen = 0, noise_seen = 0;
    std::vector<std::string> recent;
};

// Monotonic seconds.
double now_s();
// The tests the keys run, all pending, and the clocks started.
void plan_tests(session *s);
// Tests left pending get their outcome, and a run that cannot pass gets its error on a test:
// the one running, or the first not reached, or the one a record failed in, or else the last
// one run; the rest not reached skipped.
void settle_outcomes(session *s);
// 0 every test passed, 1 one failed, 2 the station could not run them all.
int session_status(const session &s);
// Why the run as a whole cannot pass (station error, record error, pt's end not seen), or "".
std::string station_trouble(const session &s);

// Test names for reports: "1 测试报警(一进一出)", for key 0 "0/3 测试RS485".
std::string test_name(const test_record &t);

// Length of the UTF-8 sequence at s when it is one valid character, else 0.
size_t utf8_char(const unsigned char *s, size_t left);
// The board id as every record writes it: one token of valid UTF-8; control bytes, bytes that
// are not UTF-8, space, quote, '=' and the backslash itself as \xNN, so distinct ids stay
// distinct. "-" when none was given.
std::string record_id(const char *id);
// Text kept to one line: control bytes, C1 controls, the Unicode line separators and bytes
// that are not UTF-8 as \xNN (a path or a command given to the station may hold any).
std::string one_line(const std::string &utf8);
