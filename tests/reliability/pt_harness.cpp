#include "pt_harness.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ns.h"
#include "run.h"

std::string enter_pt_namespaces()
{
    std::string err = enter_private_mounts();
    if (err.empty()) err = mount_tmpfs("/mnt");
    if (err.empty()) err = enter_private_network();
    return err;
}

const std::string &prompt_bytes()
{
    static const std::string p = onlcr(to_gbk("\n请选择测试项(默认值=0): "));
    return p;
}

size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

termios raw_of(const termios &t)
{
    termios r = t;
    r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    r.c_cc[VMIN] = 1;
    return r;
}

static void put(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return;
    fputs(text.c_str(), f);
    fclose(f);
}

pt_run::pt_run(const pt_options &opt)
{
    char tmpl[] = "/tmp/reliab-pt.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    pty_options po;
    po.stderr_pipe = true;
    po.timeout_ms = opt.timeout_ms;
    timeout_ms_ = opt.timeout_ms;
    if (!opt.scenario.empty()) {
        put(dir_ + "/scenario.txt", opt.scenario);
        po.env.push_back("SIM_BOARD_SCENARIO=" + dir_ + "/scenario.txt");
    }
    po.env.push_back("SIM_BOARD_TRACE=" + dir_ + "/trace.txt");
    mkdir((dir_ + "/card").c_str(), 0755);
    po.env.push_back("SIM_BOARD_CARD=" + dir_ + "/card");
    std::string preload = SIM_BOARD_LIB;
    // pt built with the sanitizer runtime wants it first in the preload list.
    if (std::string(SANITIZER_PRELOAD).size() > 0 && opt.wrapper.empty())
        preload = std::string(SANITIZER_PRELOAD) + ":" + preload;
    for (const std::string &extra : opt.preload)
        preload += ":" + extra;
    po.env.push_back("LD_PRELOAD=" + preload);
    for (const std::string &e : opt.env)
        po.env.push_back(e);
    // The RS-485 test hands the port over through the installed command links; nothing
    // listens in this network namespace, so they only print their connect line.
    const char *path = getenv("PATH");
    po.env.push_back(std::string("PATH=") + STAGE_BIN + ":" + (path ? path : "/usr/bin:/bin"));
    std::vector<std::string> argv = opt.wrapper;
    std::string exe = std::string(STAGE_BIN) + "/pt";
    argv.push_back(opt.wrapper.empty() ? "pt" : exe);
    std::string run = opt.wrapper.empty() ? exe : opt.wrapper[0];
    started_ = term_.start(run, argv, po);
}

pt_run::~pt_run()
{
    if (term_.pid() > 0) kill(-term_.pid(), SIGKILL);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

static long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool pt_run::wait_prompt(int n, int timeout_ms)
{
    long long deadline = now_ms() + (timeout_ms < 0 ? timeout_ms_ : timeout_ms);
    while (occurrences(term_.output(), prompt_bytes()) < static_cast<size_t>(n)) {
        if (now_ms() >= deadline) return false;
        term_.drain(10);
        int status;
        if (term_.wait_exit(&status, nullptr, 0)) return false; // pt is gone
    }
    long long left = deadline - now_ms();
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

std::vector<traced_call> pt_run::trace() const
{
    std::vector<traced_call> calls;
    std::istringstream lines(read_file(dir_ + "/trace.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        traced_call c;
        std::istringstream words(line);
        words >> c.ms >> c.seq >> c.call;
        size_t sp = line.find(' ');
        c.line = sp == std::string::npos ? line : line.substr(sp + 1);
        size_t eq = line.rfind(" = ");
        if (eq != std::string::npos) c.result = line.substr(eq + 3);
        calls.push_back(c);
    }
    return calls;
}
