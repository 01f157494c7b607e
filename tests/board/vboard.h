// The virtual camera board (tools/board) driven from a test: the runner on a pseudo-terminal,
// pt's prompts waited for and keys typed as a person types them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_session.h"
#include "scratch.h"

// Empty when the board, the camera build's tarball and sim/camcore are built; else what is
// missing (the test is skipped with it).
std::string board_missing();
#define SKIP_WITHOUT_BOARD()                                                                       \
    do {                                                                                           \
        std::string missing = board_missing();                                                     \
        if (!missing.empty()) GTEST_SKIP() << missing;                                             \
    } while (0)

// GBK bytes as UTF-8, with the terminal's carriage returns taken out.
std::string from_board(const std::string &raw);

// Makes a card image with `tools/board card KIND IMAGE`; false on failure.
bool make_card(const std::string &kind, const std::string &image);

class board_session
{
  public:
    ~board_session();
    // Starts `tools/board run OPTIONS -- sh -c SCRIPT` on a pseudo-terminal.
    // `env`: NAME=value settings for the runner.
    bool start(const std::vector<std::string> &options, const std::string &script,
               const std::vector<std::string> &env = {});
    // Waits for pt's next prompt, types the key and Enter, and returns what the key printed
    // up to the prompt after it (UTF-8, without carriage returns). With `enter_after_ms`, Enter
    // is typed once more that long after the key, as an operator answers a test that waits.
    std::string key(const std::string &k, int timeout_s = 120, int enter_after_ms = 0);
    // Types q at the next prompt and returns everything the board printed after it until the
    // runner ended; *status is the runner's exit status (the script's).
    std::string quit(int *status, int timeout_s = 60);
    // Types q at the next prompt and leaves the runner going: the script starts what follows.
    bool leave_pt();
    // Until the runner ends: everything printed since the last key; *status as above.
    std::string finish(int *status, int timeout_s = 120);
    // Everything so far, for failure messages.
    std::string transcript() const { return from_board(pty.output()); }

    pty_session pty;
    std::string problem; // harness trouble, empty when all went as planned

  private:
    bool at_prompt_ = false; // the last prompt is already read
    bool prompt(const std::string &what);
};

// Runs `tools/board run OPTIONS -- sh -c SCRIPT` without a terminal on standard input.
// `env`: NAME=value settings for the runner.
struct board_result {
    int status = -1;
    bool timed_out = false;
    std::string out; // standard output, carriage returns taken out
    std::string err;
};
board_result board_run(const std::vector<std::string> &options, const std::string &script,
                       int timeout_s = 120, const std::vector<std::string> &env = {});
// The path of a tarball (*.tar.gz) in `dir`, empty when there is none.
std::string tarball_in(const std::string &dir);

// Lines of `text` that contain `part`.
std::vector<std::string> lines_with(const std::string &text, const std::string &part);
// The text between the line `begin` and the line `end` (both excluded).
std::string between(const std::string &text, const std::string &begin, const std::string &end);
// The file the SD test left on a card image (mtools, no mount); *ok false when it cannot be read.
std::string card_file(const std::string &image, bool partitioned, const std::string &name,
                      bool *ok);
