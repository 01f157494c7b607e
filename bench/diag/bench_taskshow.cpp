// Times the installed camdiag started as taskShow against `ps -eLf`, both writing to
// /dev/null, alternating, while one extra process holds 10,000 idle threads.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// Forks a helper process full of sleeping threads, waits until it reports them all, then runs the
// two listings in turn against that same load. A first taskShow run into a temporary file counts
// its lines, and one discarded run of each program precedes the measured rounds. The medians'
// ratio decides the exit status: 0 when the target is met, 1 when it is not, 2 when set-up or a
// run fails.
constexpr int kThreads = 10000;
// Small stacks keep the address space in bounds: 10,000 of 64 KiB reserve 625 MiB.
constexpr size_t kThreadStack = 64 * 1024;
constexpr int kDefaultRounds = 15;
constexpr double kTarget = 0.25;

void *idle(void *)
{
    for (;;)
        pause();
}

// The extra process; returns its pid once every thread exists.
pid_t start_threads()
{
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // The kernel kills the helper when its parent dies, so the threads do not outlive a
        // benchmark that is interrupted.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        prctl(PR_SET_NAME, "idle10k");
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kThreadStack);
        int made = 0;
        for (; made < kThreads; ++made) {
            pthread_t t;
            if (pthread_create(&t, &attr, idle, nullptr) != 0) break;
        }
        // The count is sent even when creation stopped early, so the parent can report how many
        // threads there were.
        if (write(p[1], &made, sizeof made) != sizeof made) _exit(1);
        for (;;)
            pause();
    }
    // With the parent's write end closed, the read below returns 0 if the helper dies before
    // reporting, instead of blocking.
    close(p[1]);
    int made = 0;
    if (read(p[0], &made, sizeof made) != sizeof made || made != kThreads) {
        fprintf(stderr, "only %d of %d threads started\n", made, kThreads);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    close(p[0]);
    return pid;
}

// Runs path with argv, standard output to `out_fd`; wall time in seconds, or -1.
double timed_run(const char *path, std::vector<const char *> argv, int out_fd, bool search)
{
    argv.push_back(nullptr);
    // The clock starts before fork, so the figure includes process creation, exec and exit for
    // both programs alike.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        if (search)
            execvp(path, const_cast<char *const *>(argv.data()));
        else
            execv(path, const_cast<char *const *>(argv.data()));
        // A failed exec ends here with 127, which the status check below turns into -1. _exit also
        // leaves the stdio buffers copied from the parent unflushed.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Lines that taskShow prints, to show the threads were really listed.
long count_lines(const char *camdiag)
{
    char tmpl[] = "/tmp/bench_taskshow.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return -1;
    // The name goes at once; the open descriptor keeps the file until it is closed, so no exit
    // path leaves it behind.
    unlink(tmpl);
    if (timed_run(camdiag, {"taskShow"}, fd, false) < 0) return -1;
    // The child wrote through a duplicate of this descriptor and moved the shared offset to the
    // end, so reading needs a rewind.
    lseek(fd, 0, SEEK_SET);
    long lines = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        lines += std::count(buf, buf + n, '\n');
    close(fd);
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    const char *camdiag = argc > 1 ? argv[1] : DEFAULT_CAMDIAG;
    int rounds = argc > 2 ? atoi(argv[2]) : kDefaultRounds;
    if (access(camdiag, X_OK) != 0) {
        fprintf(stderr, "no camdiag at %s (install the build first)\n", camdiag);
        return 2;
    }
    pid_t threads = start_threads();
    if (threads < 0) return 2;
    int null_fd = open("/dev/null", O_WRONLY);
    long lines = count_lines(camdiag);
    printf("extra process: %d idle threads; taskShow printed %ld lines\n", kThreads, lines);

    std::vector<double> task, ps;
    // One untimed run of each first, for the page cache.
    timed_run(camdiag, {"taskShow"}, null_fd, false);
    timed_run("ps", {"ps", "-eLf"}, null_fd, true);
    for (int i = 0; i < rounds; ++i) {
        bool task_first = i % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            // Round 0 runs taskShow at k = 0 and ps at k = 1; in round 1 `task_first` is false, so
            // k = 0 gives ps and k = 1 taskShow.
            bool run_task = (k == 0) == task_first;
            double t = run_task ? timed_run(camdiag, {"taskShow"}, null_fd, false)
                                : timed_run("ps", {"ps", "-eLf"}, null_fd, true);
            if (t < 0) {
                fprintf(stderr, "%s failed\n", run_task ? "taskShow" : "ps -eLf");
                kill(threads, SIGKILL);
                return 2;
            }
            (run_task ? task : ps).push_back(t);
        }
    }
    // The load must last until the final timed run, and is removed before the results are worked
    // out.
    kill(threads, SIGKILL);
    waitpid(threads, nullptr, 0);

    double mt = median(task), mp = median(ps);
    // Below 1 means taskShow is faster: 0.05 s against 0.25 s gives 0.2, which meets the 0.25
    // target.
    double ratio = mt / mp;
    printf("rounds: %d (alternating)\n", rounds);
    printf("taskShow  median %.4f s  (min %.4f, max %.4f)\n", mt,
           *std::min_element(task.begin(), task.end()),
           *std::max_element(task.begin(), task.end()));
    printf("ps -eLf   median %.4f s  (min %.4f, max %.4f)\n", mp,
           *std::min_element(ps.begin(), ps.end()), *std::max_element(ps.begin(), ps.end()));
    printf("ratio taskShow / ps -eLf = %.3f (target <= %.2f): %s\n", ratio, kTarget,
           ratio <= kTarget ? "met" : "NOT met");
    return ratio <= kTarget ? 0 : 1;
}
