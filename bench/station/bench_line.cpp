// Four virtual boards at once against one alone: each board served on a pseudo-terminal
// (tools/board serve), key 0 on each. Prints the station's wall time for one board alone and
// for the four side by side, and its CPU time per board against pt's wall time from the key
// to the last prompt (read from the transcripts). Run by hand, not by CTest:
//   build/release/bench/station/bench_line [--boards N] [--settle S] [--ptstation PATH]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

static double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

static pid_t spawn(const std::vector<std::string> &args, int in_fd, int out_fd)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (in_fd >= 0) dup2(in_fd, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    execvp(argv[0], argv.data());
    _exit(127);
}

static int run_wait(const std::vector<std::string> &args)
{
    pid_t pid = spawn(args, -1, -1);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

struct served {
    pid_t pid = -1;
    std::string console;
    int held = -1;
};

// Boots one board with its own card; its console's path once it is up.
static bool serve(const std::string &top, const std::string &card, served *s)
{
    int out[2];
    if (pipe(out) != 0) return false;
    s->pid = spawn({top + "/tools/board", "serve", "--card", card}, -1, out[1]);
    close(out[1]);
    std::string got;
    double begin = now_s();
    while (now_s() - begin < 180) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
        size_t at = got.find("console: ");
        size_t nl = at == std::string::npos ? at : got.find('\n', at);
        if (nl != std::string::npos) {
            s->console = got.substr(at + 9, nl - at - 9);
            // Held open raw from the start: a pseudo-terminal that nobody holds still echoes
            // what the board writes (its shell's prompt) back into the board's input.
            s->held = open(s->console.c_str(), O_RDWR | O_NOCTTY);
            termios t;
            if (s->held >= 0 && tcgetattr(s->held, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(s->held, TCSANOW, &t);
            }
            // The server's later output is not read: keep the pipe from filling into a stall.
            if (fork() == 0) {
                while (read(out[0], buf, sizeof buf) > 0) {
                }
                _exit(0);
            }
            close(out[0]);
            return true;
        }
    }
    close(out[0]);
    return false;
}

// Seconds from the typed key 0 to the last prompt before q, from a transcript's "+S" column.
static double key_to_prompt_s(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char line[8192];
    double key = -1, prompt = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
        double t = 0;
        char dir = 0;
        int used = 0;
        if (sscanf(line, "%*s +%lf %c %n", &t, &dir, &used) < 2) continue;
        const char *text = line + used;
        if (dir == '>' && strncmp(text, "0\\x0A", 5) == 0) key = t;
        if (dir == '>' && strncmp(text, "q\\x0A", 5) == 0) break;
        if (dir == '<' && key >= 0 && strstr(text, "请选择测试项") != nullptr) prompt = t;
    }
    fclose(f);
    return key >= 0 && prompt >= 0 ? prompt - key : -1;
}

struct station_run {
    double wall = 0, cpu = 0;
    int status = -1;
};

// The station on `consoles`, key 0; one board by itself, several with their ids scanned.
static station_run run_station(const std::string &ptstation, const std::vector<served> &boards,
                               size_t count, const std::string &dir)
{
    std::vector<std::string> args = {ptstation, "--start",       "pt", "--keys",
                                     "0",       "--prompt-wait", "120"};
    for (size_t i = 0; i < count; ++i)
        args.insert(args.end(), {"--serial", boards[i].console});
    if (count == 1)
        args.insert(args.end(), {"--board-id", "b1", "--log", dir + "/1-b1.log"});
    else
        args.insert(args.end(), {"--log", dir + "/{socket}-{id}.log"});
    int in[2];
    if (pipe(in) != 0) return {};
    double t0 = now_s();
    pid_t pid = spawn(args, in[0], -1);
    close(in[0]);
    for (size_t i = 0; count > 1 && i < count; ++i) {
        std::string scan = std::to_string(i + 1) + ":b" + std::to_string(i + 1) + "\n";
        if (write(in[1], scan.data(), scan.size()) < 0) break;
    }
    int st = 0;
    rusage ru = {};
    wait4(pid, &st, 0, &ru);
    close(in[1]);
    station_run r;
    r.wall = now_s() - t0;
    // The station's own time and its socket processes' (reaped by it), not pt's: pt runs on
    // the board.
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

int main(int argc, char **argv)
{
    size_t boards = 4;
    int settle_s = 20;
    std::string ptstation = PTSTATION;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--boards") == 0) boards = static_cast<size_t>(atoi(argv[i + 1]));
        if (strcmp(argv[i], "--ptstation") == 0) ptstation = argv[i + 1];
        if (strcmp(argv[i], "--settle") == 0) settle_s = atoi(argv[i + 1]);
    }
    const std::string top = TOP_DIR;
    char dir_template[] = "/tmp/bench_line.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 2;
    std::string dir = dir_template;
    std::vector<served> served_boards(boards);
    for (size_t i = 0; i < boards; ++i) {
        std::string card = dir + "/card" + std::to_string(i + 1) + ".img";
        if (run_wait({top + "/tools/board", "card", "partitioned", card}) != 0) return 2;
    }
    double boot0 = now_s();
    for (size_t i = 0; i < boards; ++i)
        if (!serve(top, dir + "/card" + std::to_string(i + 1) + ".img", &served_boards[i])) {
            fprintf(stderr, "bench_line: board %zu did not boot\n", i + 1);
            return 2;
        }
    printf("%zu consoles served in %.1f s; %d s for the boots to end before the runs\n", boards,
           now_s() - boot0, settle_s);
    // The console is served before the board has booted: a run beside booting boards would
    // measure their boots too.
    sleep(static_cast<unsigned>(settle_s));

    mkdir((dir + "/alone").c_str(), 0755);
    mkdir((dir + "/together").c_str(), 0755);
    station_run alone = run_station(ptstation, served_boards, 1, dir + "/alone");
    double alone_pt = key_to_prompt_s(dir + "/alone/1-b1.log");
    printf("one board alone: station exit %d, wall %.2f s, station CPU %.3f s, pt key 0 to "
           "its last prompt %.2f s: CPU %.2f%% of it\n",
           alone.status, alone.wall, alone.cpu, alone_pt, 100 * alone.cpu / alone_pt);
    station_run together = run_station(ptstation, served_boards, boards, dir + "/together");
    double pt_sum = 0;
    for (size_t i = 0; i < boards; ++i) {
        std::string log =
            dir + "/together/" + std::to_string(i + 1) + "-b" + std::to_string(i + 1) + ".log";
        double s = key_to_prompt_s(log);
        printf("  board %zu: pt key 0 to its last prompt %.2f s\n", i + 1, s);
        pt_sum += s;
    }
    double per_board_cpu = together.cpu / static_cast<double>(boards);
    printf("%zu boards at once: station exit %d, wall %.2f s (%.2fx one alone), station CPU "
           "%.3f s, %.3f s per board: %.2f%% of pt's mean %.2f s\n",
           boards, together.status, together.wall, together.wall / alone.wall, together.cpu,
           per_board_cpu, 100 * per_board_cpu / (pt_sum / static_cast<double>(boards)),
           pt_sum / static_cast<double>(boards));
    // Once more alone, after the four: the spread of one board's time on this machine.
    mkdir((dir + "/again").c_str(), 0755);
    station_run again = run_station(ptstation, served_boards, 1, dir + "/again");
    printf("one board alone again: station exit %d, wall %.2f s (the four: %.2fx), station CPU "
           "%.3f s, pt key 0 to its last prompt %.2f s\n",
           again.status, again.wall, together.wall / again.wall, again.cpu,
           key_to_prompt_s(dir + "/again/1-b1.log"));
    for (const served &s : served_boards)
        kill(s.pid, SIGTERM);
    for (const served &s : served_boards)
        waitpid(s.pid, nullptr, 0);
    printf("transcripts in %s\n", dir.c_str());
    return 0;
}
