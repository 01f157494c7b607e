// Runs a program as a child with a chosen argv[0], and collects what it did.
#pragma once

#include <string>
#include <vector>

struct run_options {
    std::string input;             // written to standard input, then closed
    int timeout_s = 30;            // the child is killed after this
    std::vector<std::string> env;  // NAME=value added to the environment
    std::string cwd;               // empty: unchanged
};

struct run_result {
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;      // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

// argv[0] is passed as given; `path` is what is executed.
run_result run_program(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt = {});

// Bytes as "00 0c 41 ...", for readable frame comparisons.
std::string hex(const std::string &bytes);

// Reads a whole file; empty when missing.
std::string read_file(const std::string &path);
