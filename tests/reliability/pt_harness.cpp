#include "pt_harness.h"

#include <csignal>
#include <dirent.h>
#include <unistd.h>

#include "run.h"

pt_run::pt_run(const pt_options &opt)
{
    if (dir_.path.empty()) return;
    const std::vector<std::string> board = board_files(dir_.path, opt.scenario);
    pty_options po;
    po.stderr_pipe = true;
    po.timeout_ms = opt.timeout_ms;
    timeout_ms_ = opt.timeout_ms;
    po.env = opt.env;
    // The RS-485 test hands the port over through the installed command links; nothing
    // listens in this network namespace, so they only print their connect line.
    const char *path = getenv("PATH");
    po.env.push_back(std::string("PATH=") + STAGE_BIN + ":" + (path ? path : "/usr/bin:/bin"));
    started_ = start_pt(term_, board, po, opt.preload, opt.wrapper);
}

pt_run::~pt_run()
{
    // Before the scratch directory goes: pt may still write its trace there.
    if (term_.pid() > 0) kill(-term_.pid(), SIGKILL);
}

bool pt_run::wait_prompt(int n, int timeout_ms)
{
    long long deadline = monotonic_ms() + (timeout_ms < 0 ? timeout_ms_ : timeout_ms);
    while (occurrences(term_.output(), prompt_bytes()) < static_cast<size_t>(n)) {
        if (monotonic_ms() >= deadline) return false;
        term_.drain(10);
        int status;
        if (term_.wait_exit(&status, nullptr, 0)) return false; // pt is gone
    }
    long long left = deadline - monotonic_ms();
    return term_.wait_raw(left > 0 ? static_cast<int>(left) : 1);
}

int pt_run::descriptors() const
{
    std::string dir = "/proc/" + std::to_string(term_.pid()) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

bool pt_run::quit(int prompt, int *status)
{
    if (!wait_prompt(prompt)) return false;
    key("q");
    int sig = 0;
    return term_.wait_exit(status, &sig) && sig == 0;
}

std::vector<trace_call> pt_run::trace() const
{
    return parse_trace(read_file(dir_.file("trace.txt")));
}
