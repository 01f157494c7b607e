// System-test helpers: the simulated main application in this process's private network
// namespace, the installed camdiag, and the expected frames and texts.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "run.h"

// sim/camcore on 127.0.0.1:7001, with its raw-frame dump and log in a private directory.
class camcore_peer
{
  public:
    camcore_peer() = default;
    camcore_peer(const camcore_peer &) = delete;
    camcore_peer &operator=(const camcore_peer &) = delete;
    ~camcore_peer() { stop(); }

    // Starts it with these options and waits until it listens; false with the reason otherwise.
    bool start(const std::vector<std::string> &options, std::string &why);
    // Every byte received so far, frames one after another.
    std::string sent() const;
    std::string log() const;
    void stop();

  private:
    std::string dir_;
    pid_t pid_ = -1;
};

// Enters a private network namespace for this test process; gtest fails the run otherwise.
void register_private_network();

// Runs the installed camdiag with this argument vector (argv[0] as given): through the command's
// link when one of that name is installed, else through camdiag itself.
run_result run_camdiag(const std::vector<std::string> &argv, const run_options &opt = {});

std::string installed(const std::string &name); // STAGE_BIN/name

// Expected frames, as raw bytes.
std::string plain_frame(uint32_t code);
std::string arg_frame(uint32_t code, uint32_t count, const std::vector<std::string> &texts);

// The 92 lines of the usage text, from the test data.
const std::string &usage_text();

// The simulator's reply pattern: position i holds one of 62 letters and digits in turn.
std::string reply_pattern(size_t n);
