// Measures `camdiag getIp` against the minimal C client, side by side in one run against a
// local peer in a private network namespace: alternating runs, medians of the wall time per
// request (spawn included) and of the peak memory, and the instructions executed as callgrind
// counts them (whole program).
//   bench_client [--runs N] [--camdiag PATH] [--cclient PATH] [--no-callgrind]
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "ns.h"

// A detached thread plays the command port's peer while the main thread starts the clients one at
// a time and waits for each. Before anything is measured, both clients must return the peer's
// exact answer; unrecorded warm-up runs follow, then the paired runs whose samples feed the
// medians. The callgrind pass comes last, as it changes PATH and its slow runs play no part in the
// wall times. Targets affect only the printed verdicts, not the exit status.
extern char **environ;

namespace
{

// Upper limits for camdiag's figure divided by the C client's: with 1.15, a median of 1.10 ms
// against 1.00 ms is still "ok", and 1.20 ms is "OVER".
constexpr double kWallTarget = 1.15, kInstrTarget = 1.3, kMemTarget = 1.5;

// Returns a socket that is already listening, so a client that connects before the serving thread
// reaches accept4 waits in the backlog instead of being refused.
int listen_command_port()
{
    // Close-on-exec keeps the listening socket out of the spawned clients.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7001);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 64) != 0) {
        perror("bench: 127.0.0.1:7001");
        exit(1);
    }
    return s;
}

// The peer: reads one frame by its length word, answers like the main application, closes.
void serve(int s)
{
    // answered() compares a client's output with this text plus a line end, so the two must change
    // together.
    static const char kReply[] = "ip:192.168.1.10 netmask:255.255.255.0";
    for (;;) {
        int fd = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        unsigned char buf[512];
        size_t got = 0, want = 4;
        // The first pass collects the four length bytes, then `want` grows to the whole frame,
        // since the length counts its own word. The C client's frame starts 0, 0, 0, 12: `want`
        // goes from 4 to 12 and eight more bytes are read. The limit of sizeof buf keeps recv
        // inside the buffer.
        while (got < want) {
            ssize_t n = recv(fd, buf + got, want - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (got == 4 && want == 4) {
                want = static_cast<size_t>(buf[0]) << 24 | buf[1] << 16 | buf[2] << 8 | buf[3];
                if (want < 4 || want > sizeof buf) break;
            }
        }
        (void)send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        // The close marks the end of the reply: the C client reads until recv returns 0 and would
        // otherwise wait forever.
        close(fd);
    }
}

struct sample {
    double wall_ms;
    long max_rss_kb;
};

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The file to run and argv[0] are given separately, because camdiag picks its command by argv[0].
// `path` is used as it stands, with no PATH search. Returns -1 when the program could not be
// started; the caller must reap the child.
pid_t spawn(const std::vector<std::string> &args, const char *path, const char *out_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number, and the pid is not to be relied on after a failure,
    // hence the reset to -1.
    if (posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The time covers spawn, run, exit and reaping. wait4 reports the usage of this one child, so the
// peak memory is not mixed with earlier runs. A failure ends the whole benchmark, so no round
// lacks a sample.
sample run_once(const std::string &path, const std::string &argv0)
{
    double t0 = now_ms();
    pid_t pid = spawn({argv0}, path.c_str(), "/dev/null");
    int st = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &st, 0, &ru) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "bench: %s did not run cleanly\n", path.c_str());
        exit(1);
    }
    return {now_ms() - t0, ru.ru_maxrss};
}

// Instructions executed, whole program, from callgrind's totals line. `program` is looked up
// in PATH by valgrind, which then passes it on as argv[0].
long long instructions(const std::string &program)
{
    // mkstemp only reserves a unique name here; valgrind opens the file itself by that name.
    char out[] = "/tmp/bench-callgrind.XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) return -1;
    close(fd);
    std::string file = std::string("--callgrind-out-file=") + out;
    pid_t pid =
        spawn({"valgrind", "--tool=callgrind", file, program}, "/usr/bin/valgrind", "/dev/null");
    int st = 0;
    long long total = -1;
    // The total stays -1 unless valgrind exits with 0 and its file has a totals line; "totals:
    // 12345" gives 12345.
    if (pid >= 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0) {
        FILE *f = fopen(out, "r");
        char line[512];
        while (f && fgets(line, sizeof line, f))
            if (strncmp(line, "totals:", 7) == 0) total = atoll(line + 7);
        if (f) fclose(f);
    }
    unlink(out);
    return total;
}

// Both programs must have had the peer's answer, not a failed connect.
bool answered(const std::string &path, const std::string &argv0)
{
    // The output has to be read, as the C client also exits with 0 after a failed connect and
    // run_once() would accept that.
    char out[] = "/tmp/bench-out.XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) return false;
    close(fd);
    pid_t pid = spawn({argv0}, path.c_str(), out);
    int st = 0;
    waitpid(pid, &st, 0);
    // Zeroed, and filled to at most 127 bytes, so strcmp always finds a terminator.
    char buf[128] = {};
    FILE *f = fopen(out, "r");
    size_t n = f ? fread(buf, 1, sizeof buf - 1, f) : 0;
    if (f) fclose(f);
    unlink(out);
    return n > 0 && strcmp(buf, "ip:192.168.1.10 netmask:255.255.255.0\n") == 0;
}

// Sorts its own copy, leaving the caller's samples in run order; `v` must not be empty. An even
// count takes the mean of the two middle values, truncated for integers: 1200 and 1205 give 1202.
template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char *verdict(double ratio, double target)
{
    return ratio <= target ? "ok" : "OVER";
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 301;
    bool callgrind = true;
    std::string camdiag = CAMDIAG_BIN, cclient = CCLIENT_BIN;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--camdiag") && i + 1 < argc)
            camdiag = argv[++i];
        else if (!strcmp(argv[i], "--cclient") && i + 1 < argc)
            cclient = argv[++i];
        else if (!strcmp(argv[i], "--no-callgrind"))
            callgrind = false;
        else {
            fprintf(stderr,
                    "usage: %s [--runs N] [--camdiag PATH] [--cclient PATH] "
                    "[--no-callgrind]\n",
                    argv[0]);
            return 2;
        }
    }
    // This has to precede the socket, the thread and the clients: each belongs to the network
    // namespace in force when it is created, and they must share one to reach each other on
    // loopback.
    std::string err = enter_private_network();
    if (!err.empty()) {
        fprintf(stderr, "bench: no private network namespace: %s\n", err.c_str());
        return 1;
    }
    int s = listen_command_port();
    std::thread(serve, s).detach();

    if (!answered(cclient, "cclient") || !answered(camdiag, "getIp")) {
        fprintf(stderr, "bench: a client did not get the peer's answer\n");
        return 1;
    }
    for (int i = 0; i < 20; ++i) { // warm the page cache and the peer
        run_once(cclient, "cclient");
        run_once(camdiag, "getIp");
    }
    std::vector<double> c_wall, d_wall;
    std::vector<long> c_rss, d_rss;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so neither always follows the other.
        bool c_first = i % 2 == 0;
        sample a = run_once(c_first ? cclient : camdiag, c_first ? "cclient" : "getIp");
        sample b = run_once(c_first ? camdiag : cclient, c_first ? "getIp" : "cclient");
        // Puts the samples back under their program: in round 1 camdiag ran first, so `a` is
        // camdiag's and `c` refers to `b`.
        const sample &c = c_first ? a : b, &d = c_first ? b : a;
        c_wall.push_back(c.wall_ms);
        d_wall.push_back(d.wall_ms);
        c_rss.push_back(c.max_rss_kb);
        d_rss.push_back(d.max_rss_kb);
    }
    double cw = median(c_wall), dw = median(d_wall);
    long cr = median(c_rss), dr = median(d_rss);
    printf("%d alternating runs of each against a local peer (medians)\n", runs);
    printf("%-22s %12s %12s %8s %8s\n", "", "C client", "camdiag", "ratio", "target");
    printf("%-22s %12.3f %12.3f %8.3f %8.2f %s\n", "wall ms per request", cw, dw, dw / cw,
           kWallTarget, verdict(dw / cw, kWallTarget));
    printf("%-22s %12ld %12ld %8.3f %8.2f %s\n", "peak memory KiB", cr, dr,
           static_cast<double>(dr) / static_cast<double>(cr), kMemTarget,
           verdict(static_cast<double>(dr) / static_cast<double>(cr), kMemTarget));
    if (callgrind) {
        // camdiag selects its command by argv[0]: valgrind finds it as getIp through PATH.
        char dir[] = "/tmp/bench-client.XXXXXX";
        if (!mkdtemp(dir)) return 1;
        std::string link = std::string(dir) + "/getIp";
        if (symlink(camdiag.c_str(), link.c_str()) != 0) {
            perror(link.c_str());
            return 1;
        }
        // The new directory goes in front so that this link is found before any other getIp.
        // spawn() hands on `environ`, so valgrind sees the changed PATH.
        setenv("PATH", (std::string(dir) + ":" + getenv("PATH")).c_str(), 1);
        long long ci = instructions(cclient);
        long long di = instructions("getIp");
        // The link goes first, since rmdir removes only an empty directory.
        unlink(link.c_str());
        rmdir(dir);
        if (ci <= 0 || di <= 0) {
            fprintf(stderr, "bench: callgrind gave no totals\n");
            return 1;
        }
        double ratio = static_cast<double>(di) / static_cast<double>(ci);
        printf("%-22s %12lld %12lld %8.3f %8.2f %s\n", "instructions", ci, di, ratio, kInstrTarget,
               verdict(ratio, kInstrTarget));
    }
    return 0;
}
