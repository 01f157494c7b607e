// A run on the simulated board: private namespaces, and a scratch directory that holds the
// scenario, the trace and the card of one test.
#pragma once

#include <string>
#include <vector>

// Own mount namespace with a fresh tmpfs on /mnt, own network namespace. Empty on success.
std::string enter_board_namespaces();

struct board_dir {
    std::string path;
    explicit board_dir(const std::string &scenario = "");
    ~board_dir();
    board_dir(const board_dir &) = delete;
    board_dir &operator=(const board_dir &) = delete;

    std::string scenario() const { return path + "/scenario.txt"; }
    std::string trace() const { return path + "/trace.txt"; }
    std::string card() const { return path + "/card"; }
    // LD_PRELOAD and the simulation's variables, for the program's environment.
    std::vector<std::string> env() const;
    std::string trace_text() const;
};

// The LD_PRELOAD value that puts the simulated board into an installed program.
std::string board_preload();
