// The exchange with the command port as the installed camdiag does it, against the simulated
// main application's reply modes; the install layout; a start through the shell and a terminal.
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "client_peer.h"
#include "command.h"

namespace
{

struct reply_case {
    const char *title;
    std::vector<std::string> peer_options;
    std::string out;
};

class Reply : public testing::TestWithParam<reply_case>
{
};

TEST_P(Reply, IsCopiedUpToEachChunksFirstZeroByteThenOneLineEnd)
{
    const reply_case &c = GetParam();
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start(c.peer_options, why)) << why;
    run_result r = run_camdiag({"getIp"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), c.out.size());
    EXPECT_TRUE(r.out == c.out) << "output differs; first bytes: " << r.out.substr(0, 64);
    EXPECT_EQ(hex(peer.sent()), hex(plain_frame(12)));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Reply,
    testing::Values(
        reply_case{"DefaultAnswer", {}, "ip:192.168.1.10 netmask:255.255.255.0\n"},
        reply_case{"FixedText", {"--reply", "line one\\nline two"}, "line one\nline two\n"},
        reply_case{"ZeroByteEndsItsChunkOnly", {"--reply-zero"}, "shown after\n"},
        reply_case{"ZeroByteFirst", {"--reply", "\\0never"}, "\n"},
        reply_case{"Exactly4096", {"--reply-bytes", "4096"}, reply_pattern(4096) + "\n"},
        reply_case{"ChunksOver4096",
                   {"--reply-bytes", "5000", "--chunks", "3"},
                   reply_pattern(15000) + "\n"},
        reply_case{"Megabytes", {"--reply-bytes", "3000000"}, reply_pattern(3000000) + "\n"},
        reply_case{"Trickle", {"--reply", "slow", "--trickle", "20"}, "slow\n"},
        reply_case{"CloseWithoutAnswer", {"--silent"}, "\n"},
        reply_case{"ResetAfterTheFrame", {"--reset"}, "\n"}),
    [](const testing::TestParamInfo<reply_case> &i) { return i.param.title; });

TEST(Transport, NothingListeningPrintsTheConnectLineWithoutLineEnd)
{
    run_result r = run_camdiag({"getIp"});
    EXPECT_EQ(r.out, "connect failre errno=111");
    EXPECT_EQ(r.status, 0);
}

TEST(Transport, PeerResettingAtOnceNeverEndsTheRunBySignal)
{
    // The reset may reach camdiag before or after its write, and now and then while connect is
    // still returning; either way the run ends with status 0, through the receive loop or as a
    // failed connection.
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"--reset-at-once"}, why)) << why;
    for (int i = 0; i < 30; ++i) {
        run_result r = run_camdiag({"setPort", "8000"});
        ASSERT_EQ(r.signal, 0) << "run " << i;
        ASSERT_EQ(r.status, 0) << "run " << i;
        if (r.out != "\n") {
            EXPECT_TRUE(std::regex_match(r.out, std::regex("connect failre errno=[0-9]+")))
                << "run " << i << ": " << r.out;
        }
    }
}

#if defined(__x86_64__)
// Runs camdiag under ptrace, holds it at the entry of its one write until the peer has closed
// and reset the connection, then lets it go on. Returns how it ended (exit status or signal).
run_result write_after_reset(camcore_peer &peer)
{
    run_result r;
    int out[2];
    if (pipe(out) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the leak check cannot run under ptrace
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::string path = installed("setPort");
        char arg0[] = "setPort", arg1[] = "8000";
        char *argv[] = {arg0, arg1, nullptr};
        exec_program(path.c_str(), argv, environ);
        _exit(127);
    }
    close(out[1]);
    int st = 0;
    waitpid(pid, &st, 0); // stopped after exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool entry = true, held = false;
    int deliver = 0;
    for (;;) {
        ptrace(held ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr, deliver);
        deliver = 0;
        if (waitpid(pid, &st, 0) != pid || WIFEXITED(st) || WIFSIGNALED(st)) break;
        if (!WIFSTOPPED(st)) continue;
        if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(st); // a real signal: pass it on
            continue;
        }
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        if (entry && regs.orig_rax == SYS_sendto) {
            for (int i = 0; i < 500 && peer.log().find("reset before reading") == std::string::npos;
                 ++i) {
                timespec ts{0, 10000000};
                nanosleep(&ts, nullptr);
            }
            timespec settle{0, 50000000}; // let the FIN and the RST reach camdiag's socket
            nanosleep(&settle, nullptr);
            held = true;
        }
        entry = !entry;
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    return r;
}

TEST(Transport, WriteToAPeerThatHasResetDoesNotKillTheRun)
{
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"--reset-at-once"}, why)) << why;
    run_result r = write_after_reset(peer);
    ASSERT_NE(peer.log().find("reset before reading"), std::string::npos) << peer.log();
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
}
#endif

TEST(Transport, SimulatorLogsTheDecodedRequest)
{
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({}, why)) << why;
    run_camdiag({"setPort", "8000"});
    run_camdiag({"WriteSensor", "a", "b"});
    EXPECT_NE(peer.log().find("camcore: #1 setPort code=15 count=2 len=20 args \"8000\"\n"),
              std::string::npos)
        << peer.log();
    EXPECT_NE(peer.log().find("camcore: #2 WriteSensor code=101 count=1 len=19 args \"a:b\"\n"),
              std::string::npos)
        << peer.log();
}

// The demo shows each request's bytes from this log: they must be the frame received, whole,
// under its own request and before the next one.
TEST(Transport, SimulatorLogsEachRequestsBytesUnderItsLine)
{
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"--log-bytes"}, why)) << why;
    run_camdiag({"setPort", "8000"});
    run_camdiag({"getIp"});
    auto rows = [](const std::string &frame) {
        std::string s;
        for (size_t at = 0; at < frame.size(); at += 16)
            s += "camcore:   " + hex(frame.substr(at, 16)) + "\n";
        return s;
    };
    std::string port = arg_frame(15, 2, {"8000"}), ip = plain_frame(12);
    ASSERT_EQ(port.size(), 20u);
    EXPECT_EQ(peer.log(), "camcore: listening on 127.0.0.1:7001\n"
                          "camcore: #1 setPort code=15 count=2 len=20 args \"8000\"\n"
                          "camcore: #1 bytes 20:\n" +
                              rows(port) +
                              "camcore: #2 getIp code=12 count=0 len=12\n"
                              "camcore: #2 bytes 12:\n" +
                              rows(ip));
}

TEST(Startup, ThroughTheShellAsTheFactoryTestDoesIt)
{
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({}, why)) << why;
    run_options o;
    o.env = {std::string("PATH=") + STAGE_BIN + ":/usr/bin:/bin"};
    run_result r =
        run_program("/bin/sh", {"sh", "-c", "setSerial485Status 0; setSerial485Status 1"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rs485 released\nrs485 taken back\n");
    EXPECT_EQ(hex(peer.sent()), hex(arg_frame(112, 2, {"0"}) + arg_frame(112, 2, {"1"})));
}

// Started with standard descriptors closed, camdiag must not let its socket take one of them:
// as standard output the socket would get the reply written back to the command port.
TEST(Startup, ClosedStandardDescriptorsAreNotTakenByTheSocket)
{
    struct {
        std::vector<int> closed;
        bool output_seen;
    } const cases[] = {
        {{1}, false}, {{0, 1, 2}, false}, {{1, 2}, false}, {{0}, true}, {{2}, true}, {{0, 2}, true},
    };
    for (const auto &c : cases) {
        std::string which;
        for (int fd : c.closed)
            which += " " + std::to_string(fd);
        SCOPED_TRACE("closed:" + which);
        camcore_peer peer;
        std::string why;
        // Two chunks' worth and more, and the peer reads on after its answer.
        ASSERT_TRUE(peer.start({"--reply-bytes", "9000", "--read-rest"}, why)) << why;
        run_options o;
        o.closed = c.closed;
        run_result r = run_camdiag({"getIp"}, o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        EXPECT_EQ(r.status, 0);
        // The peer logs once it has seen the client close.
        for (int waited = 0; waited < 500; ++waited) {
            if (peer.log().find("#1 after the answer") != std::string::npos) break;
            usleep(10000);
        }
        EXPECT_NE(peer.log().find("#1 after the answer: 0 bytes"), std::string::npos) << peer.log();
        EXPECT_EQ(peer.sent().size(), 12u);
        EXPECT_EQ(hex(peer.sent().substr(0, 12)), hex(plain_frame(12)));
        EXPECT_TRUE(r.out == (c.output_seen ? reply_pattern(9000) + "\n" : ""))
            << r.out.size() << " bytes of output";
        EXPECT_EQ(r.err, "");
    }
}

TEST(Startup, OutputOpenSendsTheTerminalOfStandardOutput)
{
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({"--reply", "opened"}, why)) << why;
    int master = -1, slave = -1;
    char name[PATH_MAX] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDOUT_FILENO);
        close(master);
        close(slave);
        std::string path = installed("outputOpen");
        char arg0[] = "outputOpen";
        char *argv[] = {arg0, nullptr};
        exec_program(path.c_str(), argv, environ);
        _exit(127);
    }
    close(slave);
    std::string out;
    char buf[256];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break; // timed out
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break; // EIO once the child's side is closed
        out.append(buf, static_cast<size_t>(n));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(out, "opened\r\n"); // the terminal turns the line end into CR LF
    EXPECT_EQ(hex(peer.sent()), hex(arg_frame(27, 1, {name})));
}

TEST(InstallLayout, EveryCommandIsARelativeLinkToCamdiag)
{
    struct stat st;
    ASSERT_EQ(lstat(installed("camdiag").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
    for (const command &c : kCommands) {
        char target[64] = {};
        ssize_t n = readlink(installed(c.name).c_str(), target, sizeof target - 1);
        EXPECT_EQ(n, 7) << c.name;
        EXPECT_STREQ(target, "camdiag") << c.name;
    }
}

TEST(Usage, HelpPrintsTheNinetyTwoLinesByteForByte)
{
    run_result r = run_camdiag({"help"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out, usage_text());
    // The test data itself: 92 lines, the tabs, the asterisk lines and line 85's form.
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 92u);
    EXPECT_EQ(at, r.out.size());
    EXPECT_EQ(lines[0], "Commands Usage");
    for (int i : {1, 77, 90})
        EXPECT_EQ(lines[static_cast<size_t>(i)], "") << "line " << i + 1;
    EXPECT_EQ(lines[78], std::string(83, '*'));
    EXPECT_EQ(lines[91], std::string(83, '*'));
    for (int i : {35, 36, 39, 40})
        EXPECT_EQ(lines[static_cast<size_t>(i - 1)].find('\t'),
                  lines[static_cast<size_t>(i - 1)].find_first_not_of(' '))
            << "line " << i;
    EXPECT_EQ(lines[58].substr(0, 11), "SetCur:   \t");
    EXPECT_EQ(
        lines[84].rfind("setLBS         : set the lbs address, e.g. setLBS 123.1.1.1 or set ", 0),
        0u);
    EXPECT_EQ(lines[84].substr(lines[84].size() - 5), ":8555");
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    register_private_network();
    return RUN_ALL_TESTS();
}
