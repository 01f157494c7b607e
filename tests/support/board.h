// pt on the simulated board (sim/board), for every pt test family: the private namespaces, the
// board's files of one run (scenario, trace, card), the preload that puts the board under a
// program, the installed pt started on a pseudo-terminal, the device trace, and pt's texts as
// the terminal shows them. Link board_support.
#pragma once

#include <string>
#include <termios.h>
#include <vector>

#include "pty_session.h"
#include "scratch.h"

// Private mounts with a fresh tmpfs on /mnt, private network with lo up. Empty on success.
// Once per test process, before the first run.
std::string enter_board_namespaces();

// The LD_PRELOAD value: the sanitizer runtime first when the programs carry it (not for a
// wrapper program in front of pt), then the simulated board, then `more`.
std::string board_preload(const std::vector<std::string> &more = {}, bool sanitizer_first = true);

// Writes the board's files of one run into `dir`: the scenario file (even when empty) and the
// card's directory (when asked for); the trace is written by the board. Returns the SIM_BOARD_*
// variables for the program, the scenario only when not empty (else the board is the built-in
// one).
std::vector<std::string> board_files(const std::string &dir, const std::string &scenario_text,
                                     bool with_card = true);

// A scratch directory with the board's files of one run.
struct board_dir : scratch_dir {
    explicit board_dir(const std::string &scenario_text = "", bool with_card = true);
    std::string scenario() const { return file("scenario.txt"); }
    std::string trace() const { return file("trace.txt"); }
    std::string card() const { return file("card"); }
    // The SIM_BOARD_* variables of this board; env() adds LD_PRELOAD=board_preload().
    const std::vector<std::string> &sim_env() const { return vars_; }
    std::vector<std::string> env() const;
    std::string trace_text() const;

  private:
    std::vector<std::string> vars_;
};

// Starts the installed pt on `term` over a board (its SIM_BOARD_* variables): those and
// LD_PRELOAD (with `preload` after the board) come before opt.env. With a wrapper (argv
// prefix, full path first) pt runs under that program, which must be statically linked: the
// board takes LD_PRELOAD out of the environment of the first process that loads it, which has
// to be pt.
bool start_pt(pty_session &term, const std::vector<std::string> &board_vars, pty_options opt,
              const std::vector<std::string> &preload = {},
              const std::vector<std::string> &wrapper = {});

// Text as pt writes it: UTF-8 converted to GBK ("<not convertible: ...>" when it has no GBK
// form, which no expected text matches), and "\n" as the terminal shows it ("\r\n").
std::string gbk(const std::string &utf8);
std::string tty(const std::string &text);
std::string gbk_tty(const std::string &utf8);
// The menu prompt, as pt writes it and as the terminal shows it.
extern const char kPromptUtf8[];
const std::string &prompt_bytes();
// Occurrences of `needle` in `hay` (overlapping ones too).
size_t occurrences(const std::string &hay, const std::string &needle);
// The settings pt's line reader works with: the initial ones without ICANON and ECHO, VMIN 1.
termios raw_of(const termios &t);

// One line of the device trace: "MS SEQ CALL TARGET [REQUEST] [KEY=VALUE ...] [= RESULT]".
struct trace_call {
    long ms = 0;
    int seq = 0;         // 0 for the start and end lines
    std::string call;    // open, ioctl, write, ... or start/end, or handover (the fake command)
    std::string target;  // path, or the argument of a handover
    std::string request; // ioctl request name, else empty
    std::vector<std::pair<std::string, std::string>> fields; // KEY=VALUE in order
    std::string words;  // everything after the target, before " = "
    std::string result; // "0", "-1 EIO", ...
    std::string line;   // the whole line without the time
    std::string field(const std::string &key) const;
};
std::vector<trace_call> parse_trace(const std::string &text);
// The calls of one kind (and request), in order.
std::vector<trace_call> calls_of(const std::vector<trace_call> &calls, const std::string &call,
                                 const std::string &request = "");
// Compact "call target request k=v ... = result" per line, without times, for comparisons.
std::string summary(const std::vector<trace_call> &calls);
