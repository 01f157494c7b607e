/*
 * Builds a described tree of processes and threads inside new PID and mount namespaces, runs a
 * probe there, and returns its output together with the ids the kernel gave out. The forked
 * process 1 prints one report line per process, then END, then the probe's text. The caller splits
 * that stream and matches the lines to the trees by index, so both sides must flatten them in the
 * same order. A separate filter takes lines for extra emulator threads out of a listing.
 */
#include "pidns.h"

#include "child.h"
#include "run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr int kReadyTimeoutMs = 20000;
constexpr int kSleepPolls = 10000; // of 1 ms

// A file that cannot be opened gives an empty string, which task_state turns into '?'.
std::string read_text(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

struct flat_proc {
    const proc_tree *proc;
    std::vector<int> children; // indexes into the flat list
};

// Numbers the tree parent first. A with children B and D, where B has child C, gives A 0, B 1, C
// 2, D 3, and A's children are 1 and 3. The entry is reached by index, not by reference, because
// the recursion may reallocate the vector. Entries point into the trees, which must outlive the
// list.
void flatten(const proc_tree &s, std::vector<flat_proc> &out)
{
    size_t me = out.size();
    out.push_back({&s, {}});
    for (const proc_tree &c : s.children) {
        out[me].children.push_back(static_cast<int>(out.size()));
        flatten(c, out);
    }
}

struct thread_arg {
    const char *name;
    int fd;
};

void *idle_thread(void *p)
{
    auto *a = static_cast<thread_arg *>(p);
    // The name is set before the id is sent, so once the helper has read the id the thread already
    // carries its name.
    prctl(PR_SET_NAME, a->name);
    pid_t tid = gettid();
    if (write(a->fd, &tid, sizeof tid) != sizeof tid) _exit(3);
    for (;;)
        pause();
}

[[noreturn]] void helper(const std::vector<flat_proc> &flat, int index, int report_fd)
{
    const flat_proc &f = flat[static_cast<size_t>(index)];
    prctl(PR_SET_NAME, f.proc->name.c_str());
    // Children are forked before this process starts threads, so each begins as a plain
    // single-threaded copy.
    for (int c : f.children) {
        if (fork() == 0) helper(flat, c, report_fd);
    }
    int tp[2];
    if (pipe(tp) != 0) _exit(2);
    std::ostringstream line;
    line << index << ' ' << getpid() << ' ' << getppid();
    std::vector<thread_arg> args(f.proc->threads.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // Threads keep the address of their element, so args gets its full size beforehand and
        // stays alive because helper never returns.
        args[i] = {f.proc->threads[i].c_str(), tp[1]};
        pthread_t t;
        if (pthread_create(&t, nullptr, idle_thread, &args[i]) != 0) _exit(2);
        pid_t tid;
        // One at a time, so the task directory order is the creation order.
        if (read(tp[0], &tid, sizeof tid) != sizeof tid) _exit(2);
        line << ' ' << tid;
    }
    line << '\n';
    std::string s = line.str();
    // The whole line goes out in one write; a pipe keeps writes up to PIPE_BUF whole, so lines
    // from different helpers do not mix.
    if (write(report_fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) _exit(2);
    for (;;)
        pause();
}

char task_state(int pid, int tid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
    std::string text = read_text(path);
    // The name in parentheses may itself contain ')', so the last one is taken: in "12 (a) b) S 1"
    // the state is two characters after it.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// A helper that has reported may still be on its way into pause(): wait until every one
// of its tasks sleeps, so the states in the listing are known.
bool wait_until_sleeping(const std::string &reports)
{
    std::istringstream in(reports);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        int index, pid, ppid;
        f >> index >> pid >> ppid;
        std::vector<int> ids = {pid};
        for (int tid; f >> tid;)
            ids.push_back(tid);
        for (int id : ids) {
            int tries = 0;
            while (task_state(pid, id) != 'S') {
                if (++tries > kSleepPolls) return false;
                usleep(1000);
            }
        }
    }
    return true;
}

// The results 10 to 15 tell which step failed; they become the exit status and end up in the
// caller's error text.
int init_main(const std::vector<proc_tree> &trees, const std::function<void()> &probe)
{
    prctl(PR_SET_NAME, "nsinit");
    // Mounts are made private first so that the new /proc does not spread outside. That /proc is
    // needed because the inherited one still shows the outer process ids.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return 11;
    std::vector<flat_proc> flat;
    std::vector<int> tops;
    for (const proc_tree &s : trees) {
        tops.push_back(static_cast<int>(flat.size()));
        flatten(s, flat);
    }
    int rp[2];
    if (pipe(rp) != 0) return 12;
    for (int t : tops) {
        if (fork() == 0) {
            close(rp[0]);
            helper(flat, t, rp[1]);
        }
    }
    // With this end closed, read returns 0 if all helpers die, giving 14 at once instead of a full
    // poll timeout.
    close(rp[1]);
    std::string reports;
    size_t lines = 0;
    while (lines < flat.size()) {
        pollfd pf{rp[0], POLLIN, 0};
        if (poll(&pf, 1, kReadyTimeoutMs) <= 0) return 13;
        char buf[4096];
        ssize_t n = read(rp[0], buf, sizeof buf);
        if (n <= 0) return 14;
        reports.append(buf, static_cast<size_t>(n));
        lines = static_cast<size_t>(std::count(reports.begin(), reports.end(), '\n'));
    }
    if (!wait_until_sleeping(reports)) return 15;
    std::string out = capture_stdout(probe);
    // From process 1, -1 reaches all other processes in the namespace but not the caller. The loop
    // then reaps until wait has no child left.
    kill(-1, SIGKILL);
    while (wait(nullptr) > 0 || errno == EINTR) {
    }
    printf("%sEND\n", reports.c_str());
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

} // namespace

// With ids of up to four digits the name starts at offset 4 + 2 + 4 + 5 + 1 + 4 = 20, the column
// line_name cuts at.
std::string listing_line(uint32_t id, uint32_t parent, char state, const std::string &name)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%4u  %4u     %c    %s\n", id, parent, state, name.c_str());
    return buf;
}

pidns_result run_in_pid_namespace(const std::vector<proc_tree> &trees,
                                  const std::function<void()> &probe)
{
    pidns_result r;
    child_out c = run_child([&] {
        // CLONE_NEWPID takes effect only for children forked afterwards, so the fork below is what
        // creates process 1.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return 20;
        pid_t init = fork();
        if (init == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int st = init_main(trees, probe);
            fflush(stdout);
            _exit(st);
        }
        int st = 0;
        while (waitpid(init, &st, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : 21;
    });
    if (c.status != 0) {
        r.error = "namespace run failed: status " + std::to_string(c.status) +
                  (c.timed_out ? " (timed out)" : "");
        return r;
    }
    // Report lines hold only numbers and blanks, so the first END is the separator even if the
    // probe prints one too.
    size_t end = c.out.find("END\n");
    if (end == std::string::npos) {
        r.error = "no report in [" + c.out + "]";
        return r;
    }
    r.output = c.out.substr(end + 4);
    std::vector<flat_proc> flat;
    for (const proc_tree &s : trees)
        flatten(s, flat);
    std::istringstream in(c.out.substr(0, end));
    std::string line;
    // Process 1 sends no report line and is not in the trees, so it is added by hand.
    r.procs.push_back({1, 0, "nsinit", {}});
    r.last_id = 1;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        size_t index;
        seen_proc p{};
        f >> index >> p.pid >> p.ppid;
        const proc_tree &s = *flat.at(index).proc;
        p.name = s.name;
        r.last_id = std::max(r.last_id, p.pid);
        for (const std::string &tn : s.threads) {
            uint32_t tid = 0;
            f >> tid;
            p.threads.push_back({tid, tn});
            r.last_id = std::max(r.last_id, tid);
        }
        r.procs.push_back(p);
    }
    // Helpers report in whatever order they get ready, so the list is put in id order here.
    std::sort(r.procs.begin(), r.procs.end(),
              [](const seen_proc &a, const seen_proc &b) { return a.pid < b.pid; });
    return r;
}

namespace
{

// The id at the start of a listing line, or 0 for the header and the totals.
uint32_t line_id(const std::string &line)
{
    if (line.empty() || line[0] != ' ') return 0;
    return static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 10));
}

// The name column of a listing line.
std::string line_name(const std::string &line)
{
    return line.size() > 20 ? line.substr(20) : "";
}

} // namespace

std::string without_emulator_threads(const std::string &listing, const std::string &want,
                                     int *dropped)
{
    *dropped = 0;
    if (!under_emulation()) return listing;
    std::set<uint32_t> known;
    std::istringstream w(want);
    for (std::string line; std::getline(w, line);)
        known.insert(line_id(line));
    std::string out, process_name;
    uint32_t previous = 0;
    int camcore_extra = 0;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        uint32_t id = line_id(line);
        // A line counts as extra when its id is not in want and the line before it is a known one.
        // Setting previous to 0 after a drop means a second unknown line in a row is kept.
        bool extra = id != 0 && known.count(id) == 0 && previous != 0 && known.count(previous);
        if (extra && !process_name.empty()) {
            ++*dropped;
            if (process_name == "camcore") ++camcore_extra;
            previous = 0;
            continue;
        }
        // A process line is the one before its emulator thread.
        process_name = id != 0 ? line_name(line) : "";
        previous = id;
        int total = 0, camcore = 0;
        if (sscanf(line.c_str(), "dev_pthread total num = %d,camcore_pthread num = %d", &total,
                   &camcore) == 2) {
            // Finds the digits of the second count so that the text after them survives. With
            // totals 9 and 4 and two lines dropped, one of them under camcore, the line is
            // rewritten with 7 and 3.
            size_t tail = line.find("num = ", line.find("camcore_pthread")) + 6;
            while (tail < line.size() && isdigit(static_cast<unsigned char>(line[tail])))
                ++tail;
            line = "dev_pthread total num = " + std::to_string(total - *dropped) +
                   ",camcore_pthread num = " + std::to_string(camcore - camcore_extra) +
                   line.substr(tail);
        }
        out += line;
        // getline sets eof on a last line without a newline, so none is added there.
        if (!in.eof()) out += '\n';
    }
    return out;
}
