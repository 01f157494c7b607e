// The installed ptstation against the installed pt on the simulated board: through a command
// on a pseudo-terminal (-- env ... pt), and through a "serial line" that is a pseudo-terminal
// with this test relaying between it and pt's own terminal (where the line can garble or
// drop). Each case runs in its own process with private mount and network namespaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "board.h"
#include "pty_session.h"
#include "run.h"

// Runs ptstation as a real process against pt on a simulated board and judges its exit status,
// output, transcript and JUnit report. Station forks it with its output sent to files, and
// finish_station waits for its end while a step callback can watch the growing transcript and
// disturb the run at a chosen moment. check_report then turns the report into rows that the tests
// compare. StationSerial uses that step to relay, and spoil, the bytes of a serial line;
// StationRecords adds cases about the record files and the run's ending. File names are reused
// within a fixture, so old transcripts can matter.
extern char **environ;

// One test case's outcome as the report has it.
struct report_case {
    // Filled from one line of the checker's output, split at its first two tabs.
    std::string name, outcome, message;
};

// What one run left behind. An empty junit_problem means that the checker accepted the report, and
// only then do the cases hold its rows, so tests assert on it before they look at the cases.
struct station_result {
    int status = -1; // exit status, -1 after a signal
    int signal = 0;
    // Counted from the latest start_station call until the station was reaped.
    long long ms = 0;
    std::string out, err, log, junit_problem;
    std::vector<report_case> cases;
    // Attached to assertions so that a failure shows the whole run at once.
    std::string show() const
    {
        return "status " + std::to_string(status) + " signal " + std::to_string(signal) +
               "\nstdout:\n" + out + "\nstderr:\n" + err + "\njunit: " + junit_problem +
               "\ntranscript:\n" + log;
    }
};

class Station : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        // A fatal failure in SetUp keeps the test body from running, so no case goes on without
        // its namespaces.
        ASSERT_EQ(enter_board_namespaces(), "");
        // The installed command links: setSerial485Status is camdiag (no camcore listens).
        const char *path = getenv("PATH");
        // The staged folder goes first so that its commands win over others of the same name. The
        // station inherits this through environ, with a plain default where PATH is unset.
        setenv("PATH", (std::string(STAGE_BIN) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }

    std::string file(const std::string &name) const { return dir.file(name); }

    // pt on the simulated board, as a command line for the station (or the relay): env sets
    // the preload for pt alone.
    std::vector<std::string> pt_command(const std::string &scenario, bool card = true)
    {
        // env reads NAME=VALUE words up to the first word that is not one, and runs that as the
        // command. The settings from board_files therefore have to stand before pt's path.
        std::vector<std::string> cmd = {"/usr/bin/env", "LD_PRELOAD=" + board_preload()};
        for (const std::string &v : board_files(dir.path, scenario, card))
            cmd.push_back(v);
        cmd.push_back(std::string(STAGE_BIN) + "/pt");
        return cmd;
    }

    std::vector<std::string> station_args(const std::string &keys,
                                          const std::vector<std::string> &extra = {})
    {
        // The order matters: BoardIdIsEscapedInEveryRecord replaces element 4, the value after
        // --board-id.
        std::vector<std::string> a = {"ptstation",        "--keys",  keys,
                                      "--board-id",       "SN-0001", "--junit",
                                      file("report.xml"), "--log",   file("transcript.txt")};
        // The extra options end up before the "--" that joined adds later; behind it they would be
        // part of the command.
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // Starts the station; its standard output and error go to files (named after `tag`).
    pid_t start_station(const std::vector<std::string> &args, const std::string &tag = "")
    {
        exec_vectors v(args, {});
        // One field serves the whole fixture: with two stations running, a later start moves the
        // starting point for both.
        started_ms = monotonic_ms();
        pid_t pid = fork();
        if (pid == 0) {
            // The tag keeps the output of two stations that run at once in separate files.
            int out = open(file(tag + "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(file(tag + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            // Standard input is at its end from the start, so the station cannot wait for somebody
            // to type.
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            execve((std::string(STAGE_BIN) + "/ptstation").c_str(), v.argv.data(), environ);
            // Reached only if execve failed. _exit leaves the exit handlers and buffered output
            // inherited from the test alone, and 127 cannot be mistaken for the station's 0, 1 or
            // 2.
            _exit(127);
        }
        return pid;
    }

    // Waits for the station, doing `step` every 20 ms meanwhile (false from it: stop calling).
    station_result finish_station(pid_t pid, int timeout_s,
                                  const std::function<bool()> &step = nullptr,
                                  const std::string &tag = "")
    {
        station_result r;
        int st = 0;
        // An empty function counts as false, so a call without a step only waits.
        bool stepping = static_cast<bool>(step);
        long long deadline = monotonic_ms() + timeout_s * 1000LL;
        for (;;) {
            // WNOHANG gives 0 while the station still runs, which leaves the loop free to call the
            // step and to watch the deadline.
            pid_t w = waitpid(pid, &st, WNOHANG);
            if (w == pid) break;
            if (monotonic_ms() > deadline) {
                // SIGKILL cannot be caught, so the blocking wait that follows comes to an end and
                // leaves no zombie. The result then shows signal 9 beside the recorded failure.
                kill(pid, SIGKILL);
                waitpid(pid, &st, 0);
                ADD_FAILURE() << "the station ran past " << timeout_s << " s";
                break;
            }
            // Once the step has given false it is not called again, so an action such as a kill
            // happens a single time. While stepping goes on there is no sleep here: the relay
            // waits in its own poll, and a step that watches the transcript is called again at
            // once.
            if (stepping) stepping = step();
            if (!stepping) usleep(20000);
        }
        r.ms = monotonic_ms() - started_ms;
        // A process either exits or dies by a signal, so only one of the two fields gets a real
        // value.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        r.out = read_file(file(tag + "stdout.txt"));
        r.err = read_file(file(tag + "stderr.txt"));
        // This name is fixed, whatever --log said. A test that logs elsewhere has to read its
        // transcript itself.
        r.log = read_file(file("transcript.txt"));
        // Looks at report.xml and transcript.txt; tests with other record paths call check_report
        // again with their own.
        check_report(&r);
        return r;
    }

    // The report through a real XML parser (and the transcript as UTF-8, unless "").
    void check_report(station_result *r, const std::string &junit = "",
                      const std::string &log = "transcript.txt")
    {
        std::vector<std::string> args = {"python3", JUNIT_CHECK,
                                         junit.empty() ? file("report.xml") : junit};
        if (!log.empty()) args.insert(args.end(), {"--log", file(log)});
        // Cleared first, so that a second call replaces the verdict of the first instead of adding
        // rows to it.
        r->cases.clear();
        r->junit_problem.clear();
        run_result c = run_program("/usr/bin/python3", args);
        if (c.status != 0) {
            // The problem must not be empty here even if the checker said nothing, because tests
            // take an empty text as a valid report.
            r->junit_problem = c.err.empty() ? "junit_check failed" : c.err;
            return;
        }
        std::istringstream lines(c.out);
        std::string line;
        while (std::getline(lines, line)) {
            report_case rc;
            // For "n x\tpass\t" the tabs are at 3 and 8: the name is "n x", the outcome is the 4
            // characters from 4, and the message from 9 is empty. Later tabs would stay in the
            // message.
            size_t a = line.find('\t'), b = line.find('\t', a + 1);
            rc.name = line.substr(0, a);
            rc.outcome = line.substr(a + 1, b - a - 1);
            rc.message = line.substr(b + 1);
            r->cases.push_back(rc);
        }
    }

    station_result run_station(const std::vector<std::string> &args, int timeout_s = 120)
    {
        return finish_station(start_station(args), timeout_s);
    }

    // Paths are built from dir.path at each call, so swapping that one string moves the whole
    // fixture to another folder.
    scratch_dir dir{"station"};
    long long started_ms = 0;
};

static std::vector<std::string> joined(std::vector<std::string> a,
                                       const std::vector<std::string> &b)
{
    // What follows "--" is the command to run, so the station's own options must all be in the
    // first list.
    a.push_back("--");
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The report's test cases as "name outcome" lines, for whole comparisons.
static std::string outcomes(const station_result &r)
{
    // Messages are left out, since their wording is checked separately and in part.
    std::string s;
    for (const report_case &c : r.cases)
        s += c.name + " " + c.outcome + "\n";
    return s;
}

TEST_F(Station, GoodBoardEveryTestOfKey0AndTheBoardInfoPass)
{
    // Key 0 stands for four tests, reported as 0/1, 0/3, 0/4 and 0/d; with n that makes the five
    // in the summary.
    station_result r = run_station(joined(station_args("0n"), pt_command("")));
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 0) << r.show();
    EXPECT_EQ(outcomes(r), "0/1 测试报警(一进一出) pass\n"
                           "0/3 测试RS485 pass\n"
                           "0/4 测试RTC时钟 pass\n"
                           "0/d 测试SD硬盘 pass\n"
                           "n 获取一些设备信息 pass\n")
        << r.show();
    // One summary line, nothing else on standard output (it is not a terminal).
    EXPECT_EQ(r.out.rfind("PASS board=SN-0001 tests=5 passed=5 failed=0 errors=0 skipped=0 ", 0),
              0u)
        << r.out;
    // The summary's own line end is the only one allowed, so progress text broken into lines would
    // fail here.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The transcript: what was typed, pt's lines as UTF-8, the verdicts and pt's end.
    for (const char *seen : {"> 0\\x0A", "< 报警输入1,报警输出1测试成功.", "< rtc测试成功",
                             "< connect failre errno=111485设备打开成功.",
                             "* test 0/d 测试SD硬盘: pass", "> q\\x0A", "* pt ended with status 0"})
        EXPECT_NE(r.log.find(seen), std::string::npos) << seen << "\n" << r.log;
    // The report holds each test's own lines.
    std::string xml = read_file(file("report.xml"));
    // Two readings one second apart, in order. The line ends around them make sure that whole
    // lines were kept.
    EXPECT_NE(xml.find("\n2014-06-13 13:18:18\n2014-06-13 13:18:19\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"pt_ended\" value=\"yes\"/>"), std::string::npos);
}

TEST_F(Station, GoodBoardEveryOtherKeyPasses)
{
    // The spaces between the keys run no test: nine keys give nine cases, in the order typed.
    station_result r =
        run_station(joined(station_args("2 5 6 7 8 9 a b c"), pt_command("pin 36 level 1\n")));
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 0) << r.show();
    EXPECT_EQ(outcomes(r), "2 测试报警(二进二出) pass\n"
                           "5 测试枪机IRCUT电机左右移动 pass\n"
                           "6 测试枪机IRCUT电机左移动 pass\n"
                           "7 测试枪机IRCUT电机右移动 pass\n"
                           "8 测试半球IRCUT电机左右移动 pass\n"
                           "9 测试半球IRCUT电机左移动 pass\n"
                           "a 测试半球IRCUT电机右移动 pass\n"
                           "b 测试复位前端芯片引脚 pass\n"
                           "c 测试恢复设备缺省参数引脚 pass\n")
        << r.show();
}

// On a terminal: the running test with its seconds and its place, then its verdict.
TEST_F(Station, ProgressOnATerminal)
{
    // start_station sends output to a file, where no progress is shown, so this test starts the
    // program on a pseudo-terminal instead.
    pty_session t;
    ASSERT_TRUE(
        t.start(std::string(STAGE_BIN) + "/ptstation", joined(station_args("4n"), pt_command(""))));
    int status = -1;
    ASSERT_TRUE(t.wait_exit(&status, nullptr, 60000)) << t.report();
    EXPECT_EQ(status, 0) << t.report();
    // "\r\033[K" goes back to the line's start and erases it, so each progress text takes the
    // place of the one before. Only the summary begins on a new line.
    const std::string &out = t.output();
    for (const char *seen :
         {"\r\033[K[1/2] 4 测试RTC时钟  0 s", "\r\033[K[1/2] 4 测试RTC时钟: pass (",
          "\r\033[K[2/2] n 获取一些设备信息: pass (", "\r\nPASS board=SN-0001 tests=2 "})
        EXPECT_NE(out.find(seen), std::string::npos) << seen << "\n" << t.report();
    // The seconds count up while the RTC's six readings run.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[1/2\\] 4 测试RTC时钟  [1-9][0-9]* s")))
        << t.report();
}

// One simulated board, the keys to run on it and what the station must make of them.
struct board_case {
    const char *name;
    const char *scenario;
    // Handed to board_files; false gives a board without the SD card.
    bool card;
    const char *keys;
    std::vector<std::string> extra;
    const char *outcomes; // "name outcome" lines
    // Empty for a board that passes, which then matches whatever was found.
    const char *message;  // part of the first failed test's message
    int status;
};

// GoogleTest finds this overload by the argument's type and prints the case's name instead of the
// struct's raw bytes.
static void PrintTo(const board_case &c, std::ostream *os)
{
    *os << c.name;
}

class StationBoards : public Station, public ::testing::WithParamInterface<board_case>
{
};

TEST_P(StationBoards, EachVerdictAsPtGaveIt)
{
    const board_case &c = GetParam();
    // The row's extra options go through station_args, so they land before the "--" and pt's
    // command line.
    station_result r =
        run_station(joined(station_args(c.keys, c.extra), pt_command(c.scenario, c.card)));
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, c.status) << r.show();
    EXPECT_EQ(outcomes(r), c.outcomes) << r.show();
    // Takes the message of the first case that is not a pass. With none it stays empty, and
    // searching an empty text for an empty message succeeds at position 0, as in
    // TriggerAfterThreePolls.
    std::string first;
    for (const report_case &rc : r.cases)
        if (rc.outcome != "pass" && first.empty()) first = rc.message;
    EXPECT_NE(first.find(c.message), std::string::npos) << first;
    // A failed board must give its reason in the summary too, so that it can be read without the
    // report.
    if (c.status == 1) {
        EXPECT_EQ(r.out.rfind("FAIL board=SN-0001 ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// Key0OnAFaultyBoard shows that a failure does not stop the run: RS485 between two failed tests
// still passes, and the SD test is still judged. TriggerNeverComes expects the station's reason
// followed by pt's own failure text in a single message. The function at the end gives each row's
// name to its test, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Boards, StationBoards,
    ::testing::Values(
        board_case{"StuckAlarmPin",
                   "pin 28 stuck 1\n",
                   true,
                   "1",
                   {},
                   "1 测试报警(一进一出) fail\n",
                   "报警输入1,报警输出1测试失败,alarm_in.value:1.",
                   1},
        board_case{
            "StoppedRtc", "rtc step 0\n", true, "4", {}, "4 测试RTC时钟 fail\n", "RTC测试失败", 1},
        board_case{"RtcReadFails",
                   "fail RTC_RD_TIME 3\n",
                   true,
                   "4",
                   {},
                   "4 测试RTC时钟 fail\n",
                   "RTC读取失败",
                   1},
        board_case{"MissingSdCard", "", false, "d", {}, "d 测试SD硬盘 fail\n", "挂载SD盘失败", 1},
        board_case{"NoSdNode",
                   "missing /dev/mmc01\n",
                   true,
                   "d",
                   {},
                   "d 测试SD硬盘 fail\n",
                   "没有发现USB[/dev/mmc01]",
                   1},
        board_case{"SdLosesItsLastChunk",
                   "card drop_after 9437184\n",
                   true,
                   "d",
                   {},
                   "d 测试SD硬盘 fail\n",
                   "错误数据1044480(8bit)",
                   1},
        board_case{"Key0OnAFaultyBoard",
                   "pin 28 stuck 1\nrtc step 0\n",
                   false,
                   "0",
                   {},
                   "0/1 测试报警(一进一出) fail\n0/3 测试RS485 pass\n0/4 测试RTC时钟 fail\n"
                   "0/d 测试SD硬盘 fail\n",
                   "alarm_in.value:1.",
                   1},
        board_case{"TriggerNeverComes",
                   "board_type 0x2 0x1000\npin 28 stuck 1\n",
                   true,
                   "1",
                   {"--alarm-form", "trigger", "--trigger-wait", "2"},
                   "1 测试报警(一进一出) fail\n",
                   "the alarm input was not triggered within 2 s; the station ended the wait; "
                   "!!!报警输入1,报警输出1失败!!!",
                   1},
        board_case{"TriggerAfterThreePolls",
                   "board_type 0x2 0x1000\npin 28 seq 1,1,1,0\n",
                   true,
                   "14",
                   {"--alarm-form", "trigger"},
                   "1 测试报警(一进一出) pass\n4 测试RTC时钟 pass\n",
                   "",
                   0}),
    [](const ::testing::TestParamInfo<board_case> &i) { return std::string(i.param.name); });

// The station's child is pt (env executes it in place).
static pid_t child_of(pid_t parent)
{
    // The kernel lists child process ids separated by spaces, and atoi takes the first. No child,
    // or no such file, gives 0, which callers must test for: kill with 0 would signal the test's
    // own process group.
    std::string kids = read_file("/proc/" + std::to_string(parent) + "/task/" +
                                 std::to_string(parent) + "/children");
    return static_cast<pid_t>(atoi(kids.c_str()));
}

TEST_F(Station, PtThatHangsInATestIsAnErrorWithinItsBound)
{
    // The scale of 0.6 brings the RTC test's bound down to 9 s, so the full bound is 15 s. The d
    // after it shows what becomes of the tests still to come.
    pid_t st = start_station(joined(station_args("4d", {"--bound-scale", "0.6"}), pt_command("")));
    pid_t pt = 0;
    station_result r = finish_station(st, 60, [&] {
        if (read_file(file("transcript.txt")).find("RTC测试开始") == std::string::npos) return true;
        pt = child_of(st);
        // A stopped process keeps its terminal open, so the station sees neither an end nor a
        // hangup, and only the time bound can end the test.
        if (pt > 0) kill(pt, SIGSTOP);
        return false;
    });
    // Still 0 if the text was never seen or no child was found; the checks below would then prove
    // nothing.
    ASSERT_GT(pt, 0);
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 2) << r.show();
    EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\nd 测试SD硬盘 skipped\n") << r.show();
    EXPECT_NE(r.cases[0].message.find("no verdict within 9 s"), std::string::npos)
        << r.cases[0].message;
    EXPECT_EQ(r.out.rfind("ERROR board=SN-0001 ", 0), 0u) << r.out;
    // The RTC's bound (9 s), the wait for the menu (5 s), ending the command: not more.
    EXPECT_LT(r.ms, 25000) << r.show();
    // Signal 0 sends nothing and only asks whether the process exists. A stopped pt does not end
    // by itself, so the station has to have killed and reaped it.
    EXPECT_NE(kill(pt, 0), 0) << "pt still runs";
}

TEST_F(Station, PtThatDiesInATestLeavesAPartialReport)
{
    pid_t st = start_station(joined(station_args("0"), pt_command("")));
    pid_t pt = 0;
    station_result r = finish_station(st, 60, [&] {
        // This text belongs to the RS485 test, so the alarm test before it already has its verdict
        // when pt is killed.
        if (read_file(file("transcript.txt")).find("485设备打开成功") == std::string::npos)
            return true;
        pt = child_of(st);
        if (pt > 0) kill(pt, SIGKILL);
        return false;
    });
    ASSERT_GT(pt, 0);
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 2) << r.show();
    // The verdict reached before the death is kept, the running test becomes the error, and those
    // never started are skipped.
    EXPECT_EQ(outcomes(r), "0/1 测试报警(一进一出) pass\n0/3 测试RS485 error\n"
                           "0/4 测试RTC时钟 skipped\n0/d 测试SD硬盘 skipped\n")
        << r.show();
    EXPECT_NE(r.cases[1].message.find("the line dropped"), std::string::npos) << r.cases[1].message;
    // The message gives both what the station saw on the line and how its child ended, here by
    // SIGKILL.
    EXPECT_NE(r.cases[1].message.find("signal 9"), std::string::npos) << r.cases[1].message;
}

struct not_pt_case {
    const char *name;
    const char *script; // for /bin/sh -c
    const char *seen;   // part of the station's error
};

TEST_F(Station, AnotherProgramOnTheLineIsAClearErrorSoon)
{
    // In the third case the shell's printf writes the bytes C7 EB D1: in GBK one whole two-byte
    // character, then the first byte of another whose second never comes. That lone byte has to
    // show in the error as \xD1 and not get lost.
    const not_pt_case cases[] = {
        {"a login prompt", "printf 'camera login: '; exec cat", "no pt prompt within 3 s"},
        {"noise", "head -c 4000 /dev/urandom; exec sleep 30", "not GBK text"},
        {"half a character of the prompt", "printf '\\n\\307\\353\\321'; exec sleep 30", "\\xD1"},
        {"a program that ends at once", "exit 0", "the command ended with status 0"},
    };
    for (const not_pt_case &c : cases) {
        SCOPED_TRACE(c.name);
        station_result r = run_station(
            joined(station_args("4", {"--prompt-wait", "3"}), {"/bin/sh", "-c", c.script}));
        ASSERT_EQ(r.junit_problem, "") << r.show();
        EXPECT_EQ(r.status, 2) << r.show();
        EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\n") << r.show();
        // The same reason must be on standard error and in the summary on standard output, as they
        // may be read apart.
        EXPECT_NE(r.err.find(c.seen), std::string::npos) << r.show();
        EXPECT_NE(r.out.find(c.seen), std::string::npos) << r.show();
        // The prompt wait and ending the command, not the command's 30 s.
        EXPECT_LT(r.ms, 10000) << r.show();
        // The text before a missing prompt belongs in the transcript, where it tells what was
        // really on the line.
        if (strstr(c.script, "login") != nullptr) {
            EXPECT_NE(r.log.find("< camera login: "), std::string::npos) << r.log;
        }
    }
}

TEST_F(Station, BadInvocationsEndWithStatus2)
{
    struct bad {
        // Includes the program's own name as the first element, as argv does.
        std::vector<std::string> args;
        const char *message;
    };
    // /dev/null with a bad speed is answered with the speed and not with "not a serial line",
    // which fixes the order of these checks: the options come before the device.
    const bad cases[] = {
        {{"ptstation", "--serial", "/nonexistent/tty"}, "cannot open /nonexistent/tty"},
        {{"ptstation", "--serial", "/dev/null"}, "not a serial line"},
        {{"ptstation", "--keys", "1x", "--", "pt"}, "key 'x' runs no test"},
        {{"ptstation", "--baud", "12345", "--serial", "/dev/null"}, "no such line speed"},
        {{"ptstation", "--keys", "1"}, "either --serial DEVICE or -- COMMAND"},
        {{"ptstation", "--baud", "9600", "--", "pt"}, "--baud is the speed of a --serial line"},
        // Numbers whole and plain; a wait that can end.
        {{"ptstation", "--baud", "115200.7", "--serial", "/dev/null"}, "no such line speed"},
        {{"ptstation", "--baud", "0x1c200", "--serial", "/dev/null"}, "no such line speed"},
        {{"ptstation", "--baud", " 9600", "--serial", "/dev/null"}, "no such line speed"},
        {{"ptstation", "--prompt-wait", "0", "--", "pt"}, "--prompt-wait takes a number above 0"},
        {{"ptstation", "--trigger-wait", "1e2", "--", "pt"}, "--trigger-wait takes a number"},
        {{"ptstation", "--bound-scale", "nan", "--", "pt"}, "--bound-scale takes a number"},
        // A second value never silently replaces the first.
        {{"ptstation", "--keys", "1", "--keys", "4", "--", "pt"}, "--keys given more than once"},
        {{"ptstation", "--junit", "a.xml", "--junit", "b.xml", "--", "pt"},
         "--junit given more than once"},
        {{"ptstation", "--board-id", "", "--", "pt"}, "--board-id is empty"},
    };
    for (const bad &b : cases) {
        run_result r = run_program(std::string(STAGE_BIN) + "/ptstation", b.args);
        EXPECT_EQ(r.status, 2) << b.message;
        // Either output may carry the message, so both are searched together.
        EXPECT_NE((r.out + r.err).find(b.message), std::string::npos) << r.out << r.err;
    }
}

// --- The serial line: a pseudo-terminal whose other side this test relays to pt's. ---

static int open_master(std::string *slave_path)
{
    // O_CLOEXEC keeps this end out of pt and the station. If one of them held a copy, closing it
    // in the test would not hang up the line. O_NOCTTY keeps it from becoming the test's
    // controlling terminal.
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return -1;
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) return -1;
    *slave_path = name;
    // With a full line a write gives up instead of blocking. A relay stuck in a write would also
    // keep finish_station from seeing its deadline.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

// What happens to the line: garble changes single bytes from pt once a key was typed. The other
// faults wait until the RTC test has begun: drop closes the line, sigterm signals the station, and
// flood puts endless digits in place of pt's output.
enum class line_fault { none, garble, drop, sigterm, flood };

// A relayed run and the line's settings at three moments: before the station starts, when its
// first key arrives, and after it has ended.
struct relay_result {
    station_result station;
    // The last one stays zeroed when the line was dropped, as there is no line left to ask.
    termios before{}, during{}, after{};
    bool saw_during = false;
};

class StationSerial : public Station
{
  protected:
    // pt runs on its own terminal; bytes go both ways between it and the station's line,
    // pt's way through `fault` once the station has typed its first key.
    relay_result run_relay(const std::string &keys, line_fault fault,
                           const std::vector<std::string> &extra = {})
    {
        relay_result rr;
        std::string line_slave, pt_slave;
        // The test keeps both master ends. The station opens the other side of the first as its
        // serial device, and pt gets the other side of the second as its terminal.
        int line = open_master(&line_slave);
        int ptm = open_master(&pt_slave);
        EXPECT_GE(line, 0);
        EXPECT_GE(ptm, 0);
        // On Linux the master end reports the settings of the slave side, so they can be read
        // without opening the station's device.
        tcgetattr(line, &rr.before);

        std::vector<std::string> pt_cmd = pt_command("");
        exec_vectors pv(pt_cmd, {});
        pid_t pt = fork();
        if (pt == 0) {
            // Only a session leader without a controlling terminal can take one, so setsid has to
            // come before TIOCSCTTY.
            setsid();
            int s = open(pt_slave.c_str(), O_RDWR);
            ioctl(s, TIOCSCTTY, 0);
            dup2(s, 0);
            dup2(s, 1);
            dup2(s, 2);
            execve(pv.argv[0], pv.argv.data(), environ);
            _exit(127);
        }
        std::vector<std::string> args = station_args(keys, extra);
        // There is no "--" command here, because pt is already running and is not the station's
        // child. The station types "pt" as its start line, just as it would to a shell at the far
        // end.
        args.insert(args.end(), {"--serial", line_slave, "--baud", "9600", "--start", "pt"});
        pid_t st = start_station(args);
        bool keyed = false, acted = false;
        size_t typed = 0, from_pt = 0;
        std::string held; // pt's output until the station has the line raw
        // Called by finish_station until the station ends. One call moves what is waiting in both
        // directions and then sees whether the fault is due.
        rr.station = finish_station(st, 90, [&] {
            pollfd p[2] = {{ptm, POLLIN, 0}, {line, POLLIN, 0}};
            // The line is the second entry so that a count of 1 leaves it out after it was
            // dropped. The 20 ms limit bounds each call even when both sides are silent.
            poll(p, line >= 0 ? 2 : 1, 20);
            char buf[4096];
            if (line >= 0 && (p[1].revents & POLLIN)) {
                ssize_t n = read(line, buf, sizeof buf);
                if (n > 0) {
                    // The start line reaches pt too: it takes "p" as a key and prompts again.
                    typed += static_cast<size_t>(n);
                    // The start line is 3 bytes, so a fourth byte means that a key was typed. By
                    // then the station has set up the line, which makes this the moment to record
                    // its settings.
                    if (!keyed && typed > strlen("pt\n")) {
                        keyed = true;
                        rr.saw_during = tcgetattr(line, &rr.during) == 0;
                    }
                    (void)!write(ptm, buf, static_cast<size_t>(n));
                }
            }
            if (fault == line_fault::flood && acted && line >= 0) {
                // pt's menu never comes back: only lines of digits, as fast as they are taken.
                held.clear();
                // 64 lines of 42 bytes are 2688 bytes in each pass; what the line does not take is
                // thrown away.
                std::string junk;
                for (int i = 0; i < 64; ++i)
                    junk += "0123456789012345678901234567890123456789\r\n";
                (void)!write(line, junk.data(), junk.size());
            }
            if (p[0].revents & POLLIN) {
                ssize_t n = read(ptm, buf, sizeof buf);
                // pt's output is still read, so that pt does not block on a full terminal, but it
                // goes no further.
                if (fault == line_fault::flood && acted) n = 0;
                // Counts pt's bytes from the first key on and changes those at 50, 147, 244 and so
                // on. The prompt before the first key arrives unharmed, so the station gets as far
                // as running the test.
                for (ssize_t i = 0; i < n && keyed; ++i, ++from_pt)
                    if (fault == line_fault::garble && from_pt % 97 == 50) buf[i] = '\x80';
                if (n > 0) held.append(buf, static_cast<size_t>(n));
            }
            // A line still in its first settings would echo pt's output back to pt as keys.
            termios now{};
            if (line >= 0 && !held.empty() && tcgetattr(line, &now) == 0 &&
                (now.c_lflag & ECHO) == 0) {
                (void)!write(line, held.data(), held.size());
                held.clear();
            }
            // Acts once, and only when the transcript shows that the RTC test has begun, so the
            // fault falls inside a running test and not into the wait for the prompt.
            if (keyed && !acted &&
                read_file(file("transcript.txt")).find("RTC测试开始") != std::string::npos) {
                acted = true;
                if (fault == line_fault::drop) {
                    // This is the only open master end, so closing it hangs up the station's side.
                    // The -1 keeps later calls from using the closed descriptor.
                    close(line);
                    line = -1;
                } else if (fault == line_fault::sigterm) {
                    kill(st, SIGTERM);
                }
            }
            // The relay is needed until the station has ended, so it does not ask to be stopped.
            return true;
        });
        if (line >= 0) {
            // Read after the station has gone but before the close, as the settings go away with
            // the line.
            tcgetattr(line, &rr.after);
            close(line);
        }
        // The station did not start this pt and cannot end it, so the test has to kill and reap
        // it.
        kill(pt, SIGKILL);
        waitpid(pt, nullptr, 0);
        close(ptm);
        return rr;
    }
};

static void expect_raw_8n1(const termios &t, speed_t speed)
{
    // CSIZE is a field of several bits, so it is masked and compared as a whole.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // With CLOCAL the modem control lines are ignored, so a cable without carrier detect still
    // works.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    // Software flow control would swallow the bytes 0x11 and 0x13, and ICRNL would turn each
    // carriage return into a line feed.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    // Line editing would hold input back until a line's end, echo would send pt's output back to
    // it as keys, and ISIG would turn control bytes into signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), speed);
}

static void expect_settings_back(const relay_result &rr)
{
    EXPECT_TRUE(same_settings(rr.before, rr.after))
        << "before: " << describe_settings(rr.before) << "\nafter: " << describe_settings(rr.after);
}

TEST_F(StationSerial, RawLineWhileItRunsAndItsSettingsBackAfter)
{
    relay_result rr = run_relay("4", line_fault::none);
    ASSERT_EQ(rr.station.junit_problem, "") << rr.station.show();
    EXPECT_EQ(rr.station.status, 0) << rr.station.show();
    EXPECT_EQ(outcomes(rr.station), "4 测试RTC时钟 pass\n") << rr.station.show();
    // Without this the next check would look at zeroed settings that were never read.
    ASSERT_TRUE(rr.saw_during);
    expect_raw_8n1(rr.during, B9600);
    expect_settings_back(rr);
    // Over a serial line there is no process to wait for, so the missing answer to Enter is the
    // only sign that pt has ended.
    EXPECT_NE(rr.station.log.find("* pt has ended: no prompt for Enter after q"), std::string::npos)
        << rr.station.log;
}

TEST_F(StationSerial, GarbledLineIsNoPass)
{
    relay_result rr = run_relay("4", line_fault::garble);
    ASSERT_EQ(rr.station.junit_problem, "") << rr.station.show();
    EXPECT_EQ(rr.station.status, 2) << rr.station.show();
    // A fatal check, because the lines below index the first case.
    ASSERT_EQ(rr.station.cases.size(), 1u) << rr.station.show();
    EXPECT_EQ(rr.station.cases[0].outcome, "error");
    EXPECT_NE(rr.station.cases[0].message.find("line noise"), std::string::npos)
        << rr.station.cases[0].message;
    // The changed byte has to be visible in the transcript, escaped, so that noise can be told
    // from pt's text.
    EXPECT_NE(rr.station.log.find("\\x80"), std::string::npos);
    expect_settings_back(rr);
}

TEST_F(StationSerial, DroppedLineEndsTheTestAsAnError)
{
    relay_result rr = run_relay("4d", line_fault::drop);
    ASSERT_EQ(rr.station.junit_problem, "") << rr.station.show();
    EXPECT_EQ(rr.station.status, 2) << rr.station.show();
    // After the line is gone the second test is not tried, so there is one error and one skipped
    // case.
    EXPECT_EQ(outcomes(rr.station), "4 测试RTC时钟 error\nd 测试SD硬盘 skipped\n")
        << rr.station.show();
    EXPECT_NE(rr.station.cases[0].message.find("the line dropped"), std::string::npos)
        << rr.station.cases[0].message;
    // Well below the 15 s bound of the RTC test: the hangup itself has to end the test.
    EXPECT_LT(rr.station.ms, 15000);
}

TEST_F(StationSerial, SignalledStationWritesItsReportAndPutsTheLineBack)
{
    relay_result rr = run_relay("4", line_fault::sigterm);
    ASSERT_EQ(rr.station.junit_problem, "") << rr.station.show();
    // The station must die by the signal once its records are written, so whoever started it sees
    // a stopped run and not an ordinary exit status.
    EXPECT_EQ(rr.station.signal, SIGTERM) << rr.station.show();
    EXPECT_EQ(outcomes(rr.station), "4 测试RTC时钟 error\n") << rr.station.show();
    EXPECT_NE(rr.station.cases[0].message.find("stopped by signal 15"), std::string::npos)
        << rr.station.cases[0].message;
    expect_settings_back(rr);
}

TEST_F(StationSerial, FloodWithoutTheMenuAgainIsAnErrorInEveryRecord)
{
    // The bound ends it: scaled down, as pt's own output is cut anyway.
    relay_result rr = run_relay("4", line_fault::flood, {"--bound-scale", "0.6"});
    const station_result &r = rr.station;
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 2) << r.show();
    EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\n") << r.show();
    // The summary must count the flooded test as an error as well, not just the report.
    EXPECT_EQ(r.out.rfind("ERROR board=SN-0001 tests=1 passed=0 failed=0 errors=1 ", 0), 0u)
        << r.out;
    expect_settings_back(rr);
}

// --- The records: paths checked before the board is touched, and every ending that is no
// pass written as an error in every record. ---

// Every record of a run that is no pass says so: exit 2, one <error> in the report, ERROR in
// the summary with its reason.
static void expect_error_everywhere(const station_result &r, const char *why)
{
    EXPECT_EQ(r.status, 2) << r.show();
    ASSERT_EQ(r.junit_problem, "") << r.show();
    // Exactly one error is wanted: tests that were not reached count as skipped, so the reason is
    // not repeated for each.
    size_t errors = 0;
    for (const report_case &c : r.cases)
        errors += c.outcome == "error" ? 1 : 0;
    EXPECT_EQ(errors, 1u) << r.show();
    EXPECT_EQ(r.out.rfind("ERROR board=SN-0001 ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" errors=1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(why), std::string::npos) << r.out;
}

static std::vector<std::string> then(const std::string &script, const std::string &arg0,
                                     const std::vector<std::string> &cmd)
{
    // sh -c takes the word after the script as $0 and the rest as "$@". The script can thus run
    // the command with its words unchanged, or use $0 for a path.
    std::vector<std::string> a = {"/bin/sh", "-c", script, arg0};
    a.insert(a.end(), cmd.begin(), cmd.end());
    return a;
}

class StationRecords : public Station
{
  protected:
    // The command touches `touched` before it starts pt: a run refused before the board was
    // touched leaves no such file.
    std::vector<std::string> marked_pt()
    {
        // exec puts the command in the shell's place, so the mark adds no process between the
        // station and pt.
        return then("echo > \"$0\"; exec \"$@\"", file("touched"), pt_command(""));
    }
    bool board_touched() { return access(file("touched").c_str(), F_OK) == 0; }

    // A small file system of its own at dir/name; `read_only` mounts it so.
    void small_fs(const std::string &name, const char *options)
    {
        ASSERT_EQ(mkdir(file(name).c_str(), 0755), 0);
        // Options that begin with "ro" become the MS_RDONLY flag with no further data; others,
        // such as "size=64k", are passed to tmpfs as they are.
        ASSERT_EQ(mount("tmpfs", file(name).c_str(), "tmpfs",
                        strstr(options, "ro") == options ? MS_RDONLY : 0,
                        strstr(options, "ro") == options ? nullptr : options),
                  0)
            << strerror(errno);
    }
};

// One pair of record paths and the reason for refusing it. A % in the reason stands for the case's
// folder, which is not known until the case runs.
struct path_case {
    const char *name;
    const char *setup; // for /bin/sh -c in the scratch folder
    // Relative names are taken inside the case's folder; those that begin with / are used as they
    // stand.
    std::string junit, log;
    const char *why;
    bool report_kept; // the JUnit path can hold the error
};

TEST_F(StationRecords, PathsThatCannotHoldARecordAreRefusedBeforeTheBoard)
{
    // The kept reports belong to the cases where only the transcript's path is wrong: the JUnit
    // path can then carry the error. In the case with one file for both, the second path is
    // spelled "./report.xml", so comparing the texts would not be enough.
    const path_case cases[] = {
        {"a folder as the report", "mkdir report.xml", "report.xml", "transcript.txt",
         "--junit: "
         "%/report.xml is a folder",
         false},
        {"the report in a missing folder", "", "missing/report.xml", "transcript.txt",
         "--junit: no folder for", false},
        {"a device as the report", "", "/dev/null", "transcript.txt",
         "--junit: /dev/null is not a regular file", false},
        {"a link as the report", "echo keep > victim; ln -s victim report.xml", "report.xml",
         "transcript.txt", "report.xml is a symbolic link", false},
        {"a read-only file system", "", "ro/report.xml", "transcript.txt", "Read-only file system",
         false},
        {"a device as the transcript", "", "report.xml", "/dev/full",
         "--log: /dev/full is not a regular file", true},
        {"one file for both records", "", "report.xml", "./report.xml",
         "--log and --junit name the same file", true},
        {"a transcript with a second name", "echo old > other; ln other transcript.txt",
         "report.xml", "transcript.txt", "transcript.txt has other names", true},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir here{"records"};
        dir.path.swap(here.path); // each case in a folder of its own
        // "cd ... &&" needs a command after it, so an empty setup becomes "true".
        ASSERT_EQ(run_program("/bin/sh", {"sh", "-c",
                                          std::string("cd ") + dir.path + " && " +
                                              (*c.setup ? c.setup : "true")})
                      .status,
                  0);
        // Mounted after the setup script has run, and only for the case whose report lies under
        // "ro/".
        if (c.junit.rfind("ro/", 0) == 0) small_fs("ro", "ro");
        auto at = [&](const std::string &p) { return p[0] == '/' ? p : file(p); };
        std::vector<std::string> args = {"ptstation", "--keys",    "4d",    "--board-id", "SN-0001",
                                         "--junit",   at(c.junit), "--log", at(c.log)};
        station_result r = run_station(joined(args, marked_pt()), 20);
        std::string why = c.why;
        // Puts the folder in place of the %: "%/report.xml is a folder" becomes the full path that
        // the station prints.
        if (why.find('%') == 0 || why.find("%/") != std::string::npos)
            why.replace(why.find('%'), 1, dir.path);
        EXPECT_EQ(r.status, 2) << r.show();
        EXPECT_NE(r.err.find(why), std::string::npos) << r.show();
        // The mark is written by the command itself, so its absence shows that the command was
        // never run.
        EXPECT_FALSE(board_touched()) << r.show();
        EXPECT_EQ(
            r.out.rfind("ERROR board=SN-0001 tests=2 passed=0 failed=0 errors=1 skipped=1 ", 0), 0u)
            << r.out;
        if (c.report_kept) {
            // Checked without a transcript, as these are the cases where none could be written.
            check_report(&r, at(c.junit), "");
            ASSERT_EQ(r.junit_problem, "") << r.show();
            EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\nd 测试SD硬盘 skipped\n") << r.show();
            EXPECT_NE(r.cases[0].message.find(why), std::string::npos) << r.cases[0].message;
        }
        struct stat st;
        // The test itself may be able to replace device nodes, so each case makes sure that
        // /dev/null is still a device.
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        // Only the case with a link makes this file; its text would have changed if the station
        // had written through the link.
        if (access(file("victim").c_str(), F_OK) == 0) {
            EXPECT_EQ(read_file(file("victim")), "keep\n");
        }
        // Has to come before the swap, while file("ro") still means this case's folder.
        if (c.junit.rfind("ro/", 0) == 0) umount(file("ro").c_str());
        dir.path.swap(here.path);
    }
}

TEST_F(StationRecords, ARecordAnotherStationHoldsIsRefused)
{
    std::vector<std::string> first = {"ptstation",        "--keys",  "4",
                                      "--board-id",       "SN-0001", "--junit",
                                      file("report.xml"), "--log",   file("transcript.txt")};
    // Tagged "a-", and the second station "b-", because both run at once in the same folder.
    pid_t a = start_station(joined(first, pt_command("")), "a-");
    // Held once the first has started pt.
    long long until = monotonic_ms() + 20000;
    while (read_file(file("transcript.txt")).find("> 4") == std::string::npos &&
           monotonic_ms() < until)
        usleep(20000);
    std::vector<std::string> second = first;
    // The last word is the transcript's path. With one of its own, the second station shares only
    // the report, so that is what it must be refused for.
    second[second.size() - 1] = file("second.txt");
    station_result b =
        finish_station(start_station(joined(second, marked_pt()), "b-"), 20, nullptr, "b-");
    EXPECT_EQ(b.status, 2) << b.show();
    EXPECT_NE(b.err.find("report.xml is held by another station"), std::string::npos) << b.show();
    // Only the second station's command leaves this mark, so the first one's run cannot cause it.
    EXPECT_FALSE(board_touched());
    // The first station's run is whole.
    station_result r = finish_station(a, 60, nullptr, "a-");
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 0) << r.show();
    EXPECT_EQ(outcomes(r), "4 测试RTC时钟 pass\n") << r.show();
}

TEST_F(StationRecords, ReportIsReplacedWithoutFollowingALinkAtAFixedTemporaryName)
{
    ASSERT_EQ(run_program("/bin/sh", {"sh", "-c",
                                      "cd " + dir.path +
                                          " && echo keep > victim && ln -s victim "
                                          "report.xml.tmp"})
                  .status,
              0);
    station_result r = run_station(joined(station_args("n"), pt_command("")));
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 0) << r.show();
    EXPECT_EQ(read_file(file("victim")), "keep\n");
    // Nothing of the station's is left beside the report.
    run_result left = run_program("/bin/sh", {"sh", "-c", "ls -A " + dir.path});
    EXPECT_EQ(left.out.find(".report.xml."), std::string::npos) << left.out;
}

// Fills the file system at `folder` but for `spare` bytes.
static void fill_but(const std::string &folder, off_t spare)
{
    std::string filler = folder + "/filler";
    // Removing an earlier filler gives its space back, so the size counted below is the whole of
    // what is free.
    unlink(filler.c_str());
    int f = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    std::string block(4096, 'f');
    off_t size = 0;
    // Writes until the file system takes no more. A last short write still counts, and both 0 and
    // an error end the loop.
    for (ssize_t n; (n = write(f, block.data(), block.size())) > 0;)
        size += n;
    // Cutting the file gives the spare bytes back: 61440 written with 4096 to spare leaves a
    // filler of 57344. If less than the spare was free, the filler becomes empty.
    ASSERT_EQ(ftruncate(f, size > spare ? size - spare : 0), 0);
    close(f);
}

// The file system fills while the board is tested: the record that cannot be written makes
// the board an error, and the report at the path never says pass.
TEST_F(StationRecords, RecordsThatCannotBeWrittenMakeTheBoardAnError)
{
    // Small enough to be filled at once in the middle of a test.
    small_fs("small", "size=64k");
    {
        SCOPED_TRACE("the transcript");
        // One page left, most of it taken by the header with a long board id: the transcript
        // runs out of room a few lines into the test. The header's size (host, paths) is the
        // machine's: measured from a short run (key n) with a one-letter id.
        auto args_for = [&](const char *keys, const std::string &id, const std::string &log) {
            std::vector<std::string> a = {"ptstation",        "--keys", keys,
                                          "--board-id",       id,       "--junit",
                                          file("report.xml"), "--log",  log};
            return joined(a, pt_command(""));
        };
        // Logs outside the small file system, which must still be empty when it is filled below.
        station_result probe = run_station(args_for("n", "B", file("probe.txt")));
        std::string probe_log = read_file(file("probe.txt"));
        // The header ends with the line that has "# < from pt", so the next position is its
        // length. If that line is missing, npos + 1 wraps to 0 and the check below catches it.
        size_t header = probe_log.find("\n", probe_log.find("# < from pt")) + 1;
        ASSERT_GT(header, 0u) << probe.show();
        ASSERT_LT(header + 200, 4096u) << "the header alone fills the page";
        // A header of 600 bytes gives an id of 3396 letters, which leaves roughly 100 bytes of the
        // page. The check above keeps the length over 100, so the subtraction cannot wrap.
        std::string id(4096 - header - 100, 'B');
        fill_but(file("small"), 4096);
        station_result r = run_station(args_for("4", id, file("small/transcript.txt")));
        // finish_station has already looked for a transcript under its usual name, which this run
        // does not write, so the report is checked again by itself.
        check_report(&r, "", "");
        EXPECT_EQ(r.status, 2) << r.show();
        EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\n") << r.show();
        EXPECT_EQ(r.out.rfind("ERROR board=" + id + " tests=1 passed=0 failed=0 errors=1 ", 0), 0u)
            << r.out;
        EXPECT_NE(r.out.find("cannot write the transcript"), std::string::npos) << r.out;
        // It was cut at a line's end or not at all after the header: never a half line.
        std::string log = read_file(file("small/transcript.txt"));
        EXPECT_NE(log.find("# started: "), std::string::npos) << log.size();
    }
    {
        SCOPED_TRACE("the report");
        // Gives back the space taken by the first part; the station needs some of it to hold the
        // new report.
        unlink(file("small/filler").c_str());
        unlink(file("small/transcript.txt").c_str());
        // The step below waits for a text under this name, so one left from before could set it
        // off too early.
        unlink(file("transcript.txt").c_str());
        std::vector<std::string> args = {"ptstation",
                                         "--keys",
                                         "4",
                                         "--board-id",
                                         "SN-0001",
                                         "--junit",
                                         file("small/report.xml"),
                                         "--log",
                                         file("transcript.txt")};
        bool filled = false;
        station_result r = finish_station(start_station(joined(args, pt_command(""))), 60, [&] {
            if (read_file(file("transcript.txt")).find("> 4") == std::string::npos) return true;
            // The key has been typed, so the report is already held when the last free page goes.
            // Only the writing of the final report then runs out of room.
            fill_but(file("small"), 0);
            filled = true;
            return false;
        });
        // Without this, a run that ended before the step could act would be judged as if the disk
        // had been full.
        ASSERT_TRUE(filled);
        // What stays at the path is the report that says error.
        check_report(&r, file("small/report.xml"), "");
        expect_error_everywhere(r, "No space left on device");
        EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\n") << r.show();
        run_result left = run_program("/bin/sh", {"sh", "-c", "ls -A " + file("small")});
        // The whole listing is compared, so a half-written temporary report would show as a third
        // name.
        EXPECT_EQ(left.out, "filler\nreport.xml\n");
    }
}

// A way for the run to end badly after its test has passed, either through the shell around pt or
// through a signal sent to pt.
struct ending_case {
    const char *name;
    const char *wrapper; // sh script around pt ("$@"), or empty
    // Empty when the wrapper alone makes the ending; no signal is sent then.
    const char *stop_at; // when the transcript holds this, `sig` goes to pt
    int sig;
    const char *why;      // in the summary
    const char *keys;     // the board info is quick; the RTC's verdict comes before its end
    const char *outcomes; // as the report has them
};

// pt's end must be seen: a run whose tests passed but whose end is not as it should be is
// an error, never a pass, in the report as in the summary.
TEST_F(StationRecords, EndingsThatAreNoPass)
{
    // The wrappers run "$@" without exec, so the shell outlives pt and sets the ending that the
    // station sees: dead by a signal, status 3, or still running. The last case has no wrapper,
    // because child_of would find the shell instead of pt.
    const ending_case cases[] = {
        {"the command killed by a signal as pt ends", "\"$@\"; kill -KILL $$", "", 0,
         "not with status 0", "n", "n 获取一些设备信息 error\n"},
        {"the command ends with status 3 after pt", "\"$@\"; exit 3", "", 0, "not with status 0",
         "n", "n 获取一些设备信息 error\n"},
        {"the command goes on after pt", "\"$@\"; exec sleep 60", "", 0, "pt did not end after q",
         "n", "n 获取一些设备信息 error\n"},
        {"pt hung after its last verdict", "", "rtc测试成功", SIGSTOP, "station=\"", "4",
         "4 测试RTC时钟 error\n"},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(file("transcript.txt").c_str()); // the last case's
        std::vector<std::string> cmd =
            *c.wrapper ? then(c.wrapper, "sh", pt_command("")) : pt_command("");
        pid_t st = start_station(joined(station_args(c.keys), cmd));
        pid_t pt = 0;
        station_result r = finish_station(st, 60, [&] {
            // With nothing to wait for, the first call ends the stepping.
            if (*c.stop_at == '\0') return false;
            if (read_file(file("transcript.txt")).find(c.stop_at) == std::string::npos) return true;
            pt = child_of(st);
            if (pt > 0) kill(pt, c.sig);
            return false;
        });
        if (*c.stop_at != '\0') {
            ASSERT_GT(pt, 0);
        }
        expect_error_everywhere(r, c.why);
        EXPECT_EQ(outcomes(r), c.outcomes) << r.show();
        // The test's own verdict is kept beside the reason.
        EXPECT_NE(r.cases[0].message.find("pt's own verdict was pass"), std::string::npos)
            << r.cases[0].message;
        // Half of the 60 s that one of the commands would go on for, so the station cannot simply
        // have waited for it.
        EXPECT_LT(r.ms, 30000) << r.show();
    }
}

TEST_F(StationRecords, NoCableIsOneErrorAndTheRestSkipped)
{
    std::string slave;
    // The line can be opened and stays up, but nothing at this end reads or answers.
    int master = open_master(&slave);
    ASSERT_GE(master, 0);
    station_result r = run_station(station_args("0", {"--serial", slave, "--prompt-wait", "1"}));
    close(master);
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 2) << r.show();
    // The missing prompt is charged to the first test alone; the others were never tried.
    EXPECT_EQ(outcomes(r), "0/1 测试报警(一进一出) error\n0/3 测试RS485 skipped\n"
                           "0/4 测试RTC时钟 skipped\n0/d 测试SD硬盘 skipped\n")
        << r.show();
    EXPECT_NE(r.cases[0].message.find("no pt prompt within 1 s"), std::string::npos)
        << r.cases[0].message;
    EXPECT_EQ(r.out.rfind("ERROR board=SN-0001 tests=4 passed=0 failed=0 errors=1 skipped=3 ", 0),
              0u)
        << r.out;
}

TEST_F(StationRecords, BoardIdIsEscapedInEveryRecord)
{
    // Each row is an id and how the records must show it. Unescaped, the first would put a second
    // PASS line into the output. The third holds a backslash and plain letters: its backslash
    // becomes \x5C, so it cannot be mistaken for an escaped line feed.
    const char *const cases[][2] = {
        {"SN-1\nPASS board=X tests=9", "SN-1\\x0APASS\\x20board\\x3DX\\x20tests\\x3D9"},
        {"SN-\xff\xfe", "SN-\\xFF\\xFE"},
        {"SN-\\x0A", "SN-\\x5Cx0A"},
    };
    // Longer than ordinary ids and with nothing to escape, so it must come back whole and not cut.
    std::string long_id(300, 'L');
    std::vector<std::pair<std::string, std::string>> ids = {{long_id, long_id}};
    for (const auto &c : cases)
        ids.emplace_back(c[0], c[1]);
    for (const auto &[id, shown] : ids) {
        SCOPED_TRACE(shown);
        std::vector<std::string> args = station_args("n");
        args[4] = id; // after --board-id
        station_result r = run_station(joined(args, pt_command("")));
        ASSERT_EQ(r.junit_problem, "") << r.show();
        EXPECT_EQ(r.status, 0) << r.show();
        EXPECT_EQ(r.out.rfind("PASS board=" + shown + " tests=1 passed=1 failed=0 errors=0 ", 0),
                  0u)
            << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // The line ends around it make sure that the id, however long, stayed on one line.
        EXPECT_NE(r.log.find("\n# board: " + shown + "\n"), std::string::npos) << r.log;
        std::string xml = read_file(file("report.xml"));
        EXPECT_NE(xml.find("<property name=\"board\" value=\"" + shown + "\"/>"), std::string::npos)
            << xml;
    }
}

// What the command starts is ended with it: a child in a process group of its own, and one
// in a session of its own, are gone once the station has ended.
TEST_F(StationRecords, WhatTheCommandLeavesBehindEndsWithTheStation)
{
    // The first child moves to its own process group and the second to its own session, so a
    // signal to the command's group reaches neither. A background job of a non-interactive shell
    // is no group leader, so setsid does not fork and $! is the id of the sleep itself. $0 is the
    // path on which both id files are built.
    const char *script =
        "python3 -c 'import os, time; os.setpgid(0, 0); time.sleep(300)' & echo $! > \"$0.pgrp\"; "
        "setsid sleep 300 & echo $! > \"$0.sid\"; exec \"$@\"";
    station_result r =
        run_station(joined(station_args("n"), then(script, file("kid"), pt_command(""))));
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 0) << r.show();
    for (const char *which : {".pgrp", ".sid"}) {
        pid_t kid = static_cast<pid_t>(atoi(read_file(file("kid") + which).c_str()));
        ASSERT_GT(kid, 0) << which;
        // Signal 0 only asks whether the process exists. ESRCH alone means that it is gone;
        // another error, such as a missing permission, would mean that it is still there.
        errno = 0;
        EXPECT_TRUE(kill(kid, 0) != 0 && errno == ESRCH) << which << " " << kid << " still runs";
    }
}

// --start with a command: the command is a shell, the line starts pt in it, and pt's end
// shows as on a serial line.
TEST_F(StationRecords, StartLineTypedIntoACommand)
{
    // Each word is put in single quotes so that the shell takes it literally, as in 'a' 'b c'.
    // This holds as long as no word has a single quote in it.
    std::string line;
    for (const std::string &w : pt_command(""))
        line += (line.empty() ? "'" : " '") + w + "'";
    // The interactive shell goes on after pt has quit, so the command does not end with it.
    station_result r = run_station(joined(station_args("n", {"--start", line}), {"/bin/sh", "-i"}));
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.status, 0) << r.show();
    EXPECT_EQ(outcomes(r), "n 获取一些设备信息 pass\n") << r.show();
    // The station has to conclude that pt is gone from the missing prompt, although here it does
    // have a child process.
    EXPECT_NE(r.log.find("* pt has ended: no prompt for Enter after q"), std::string::npos)
        << r.log;
}

// A stop signal once every verdict is in: the station ends by it, and its records say why.
TEST_F(StationRecords, StopSignalAfterTheLastVerdictLeavesItsReason)
{
    pid_t st = start_station(joined(station_args("4"), pt_command("")));
    bool sent = false;
    station_result r = finish_station(st, 60, [&] {
        // Waits for the station's own verdict line and not for pt's text, so the signal comes
        // after the pass was recorded but while pt still has to be ended.
        if (read_file(file("transcript.txt")).find("* test 4 测试RTC时钟: pass") ==
            std::string::npos)
            return true;
        // True only if the station was still there to take the signal.
        sent = kill(st, SIGTERM) == 0;
        return false;
    });
    ASSERT_TRUE(sent);
    ASSERT_EQ(r.junit_problem, "") << r.show();
    EXPECT_EQ(r.signal, SIGTERM) << r.show();
    // The recorded pass has to become an error, because the run was cut off before pt's end was
    // seen.
    EXPECT_EQ(outcomes(r), "4 测试RTC时钟 error\n") << r.show();
    EXPECT_NE(r.cases[0].message.find("stopped by signal 15"), std::string::npos)
        << r.cases[0].message;
    EXPECT_EQ(r.out.rfind("ERROR board=SN-0001 tests=1 passed=0 failed=0 errors=1 ", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("station=\"the station was stopped by signal 15"), std::string::npos)
        << r.out;
}
