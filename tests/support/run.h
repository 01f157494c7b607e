// Runs a program as a child with a chosen argv[0], and collects what it did.
//
// On the camera build the project's programs are ARM executables: every function here starts
// those through the emulator (CAM_TARGET_EMULATOR) with argv[0] kept, so a test reads the same
// on both builds. Programs of the build machine (/bin/sh, python3) start as they are.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct run_options {
    std::string input;            // written to standard input, then closed
    int timeout_s = 30;           // the child is killed after this
    std::vector<std::string> env; // NAME=value added to the environment
    std::string cwd;              // empty: unchanged
    std::vector<int> closed;      // standard descriptors (0, 1, 2) the child starts without
};

struct run_result {
    int status = -1; // exit status, or -1 when killed by a signal
    int signal = 0;  // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

// argv[0] is passed as given; `path` is what is executed.
run_result run_program(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt = {});

// Argument and environment vectors for exec: argv as given, the environment of this process
// with `extra` (NAME=value) appended. The pointers stay valid while the object lives.
struct exec_vectors {
    exec_vectors(const std::vector<std::string> &argv, const std::vector<std::string> &extra);
    std::vector<std::string> env_text;
    std::vector<char *> argv;
    std::vector<char *> env;
};

// Reads the child's standard output and error pipes into `r` until both close or the timeout
// passes (then the child is killed and r.timed_out set); closes both descriptors.
void collect_output(pid_t pid, int out_fd, int err_fd, int timeout_s, run_result &r);

// Fills r.status or r.signal from a wait status.
void set_exit(run_result &r, int wait_status);

// execve() for tests that set up the child themselves (a terminal, a process group): the same
// contract, and on the camera build an ARM program runs under the emulator. LD_PRELOAD in envp
// is then handed to the emulated program only (the emulator itself is a host program), and a
// PATH entry naming the staging tree's bin directory is replaced by one whose commands run
// under the emulator, so that the commands the program starts through the shell can run.
// Returns only on failure, like execve().
int exec_program(const char *path, char *const argv[], char *const envp[]);

// Makes `link` a command that, found on PATH by the shell, runs `program` under the name of
// the link: a symbolic link on the host build, a small script on the camera build. False when
// it cannot be made.
bool link_command(const std::string &program, const std::string &link);

// True when the project's programs are ARM executables run through the emulator.
bool under_emulation();

// The emulator's command line, program and options, as the functions above use it (empty on
// the host build), for tests that need to vary it.
std::vector<std::string> emulator_command();

// True when `path` is an ELF program without a program interpreter: linked statically.
bool linked_statically(const std::string &path);

// Bytes as "00 0c 41 ...", for readable frame comparisons.
std::string hex(const std::string &bytes);

// Reads a whole file; empty when missing.
std::string read_file(const std::string &path);

// CLOCK_MONOTONIC in milliseconds, the clock of every wait here and of the device trace.
long long monotonic_ms();
