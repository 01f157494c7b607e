// tools/demo as a person uses it: the shells on a terminal (one command, then `exit`) and the
// scripted run on a board of one's own. What the command printed, what the simulated main
// application received, pt's verdicts and the way out must all show.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <glob.h>
#include <set>
#include <string>
#include <unistd.h>

#include "pty_session.h"
#include "run.h"
#include "scratch.h"

namespace
{

const std::string kDemo = std::string(DEMO_TOP_DIR) + "/tools/demo";

std::set<std::string> matching(const std::string &pattern)
{
    std::set<std::string> found;
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i)
            found.insert(g.gl_pathv[i]);
    globfree(&g);
    return found;
}

struct shell_case {
    const char *name;
    std::vector<std::string> argv; // after tools/demo
    const char *prompt;
    const char *command;
    std::vector<std::string> shown; // in order, between the command and the next prompt
    int first_prompt_ms;            // the preparation builds what is missing
    const char *work_pattern;       // the demo's work folders, gone once it has ended
};

class DemoShell : public ::testing::TestWithParam<shell_case>
{
};

TEST_P(DemoShell, ShowsTheAnswerAndWhatCamcoreReceivedThenExitLeaves)
{
    const shell_case &c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "tools/demo runs as root";
    const std::set<std::string> before = matching(c.work_pattern);
    pty_session s;
    std::vector<std::string> argv = {kDemo};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    pty_options o;
    o.timeout_ms = 60000;
    ASSERT_TRUE(s.start(kDemo, argv, o));
    ASSERT_TRUE(s.expect(c.prompt, nullptr, c.first_prompt_ms)) << s.report();
    ASSERT_TRUE(s.send(std::string(c.command) + "\r")) << s.report();
    std::string answer;
    ASSERT_TRUE(s.expect(c.prompt, &answer)) << s.report();
    size_t at = 0;
    for (const std::string &line : c.shown) {
        size_t found = answer.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing after the command: " << line << "\n"
                                            << s.report();
        at = found + line.size();
    }
    ASSERT_TRUE(s.send("exit\r")) << s.report();
    int status = -1, sig = 0;
    ASSERT_TRUE(s.wait_exit(&status, &sig, 120000)) << s.report();
    EXPECT_EQ(sig, 0) << s.report();
    EXPECT_EQ(status, 0) << s.report();
    EXPECT_EQ(matching(c.work_pattern), before) << "work folders left behind";
}

// A terminal window closed on the shell: the demo ends, its simulator with it, nothing stays.
TEST(DemoShellHangUp, EndsTheDemoAndItsSimulatorAndLeavesNothing)
{
    if (geteuid() != 0) GTEST_SKIP() << "tools/demo runs as root";
    const std::set<std::string> before = matching("/tmp/camera-demo.*");
    pty_session s;
    pty_options o;
    o.timeout_ms = 60000;
    ASSERT_TRUE(s.start(kDemo, {kDemo, "shell"}, o));
    ASSERT_TRUE(s.expect("camera-sim# ", nullptr, 600000)) << s.report();
    ASSERT_TRUE(s.send("echo camcore=$(pgrep -P $PPID camcore)\r")) << s.report();
    std::string shown;
    ASSERT_TRUE(s.expect("camera-sim# ", &shown)) << s.report();
    size_t at = shown.rfind("camcore=");
    ASSERT_NE(at, std::string::npos) << s.report();
    pid_t camcore = atoi(shown.c_str() + at + 8);
    ASSERT_GT(camcore, 0) << "the simulator is not the demo's child:\n" << s.report();
    s.hang_up();
    int status = -1, sig = 0;
    ASSERT_TRUE(s.wait_exit(&status, &sig, 30000)) << s.report();
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = kill(camcore, 0) != 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "camcore " << camcore << " outlived the demo";
    EXPECT_EQ(matching("/tmp/camera-demo.*"), before) << "work folders left behind";
}

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A board file named relative to where the user stands, with the alarm input stuck: pt must
// run on that board, not on the demo's own.
TEST(DemoRun, ABoardOfOnesOwnIsTheOnePtRunsOn)
{
    if (geteuid() != 0) GTEST_SKIP() << "tools/demo runs as root";
    scratch_dir dir("demo-board");
    ASSERT_FALSE(dir.path.empty());
    std::string board = read_file(std::string(DEMO_TOP_DIR) + "/sim/board/demo-board.txt");
    ASSERT_FALSE(board.empty());
    FILE *f = fopen(dir.file("stuck.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%spin 28 stuck 1\n", board.c_str());
    ASSERT_EQ(fclose(f), 0);

    run_options o;
    o.cwd = dir.path;
    o.timeout_s = 600;
    o.env = {"DEMO_PT_KEYS=1 q"};
    run_result r = run_program(kDemo, {kDemo, "--board", "stuck.txt"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, "报警输入1,报警输出1测试失败,alarm_in.value:1."), 5u) << r.out;
    EXPECT_NE(r.out.find("!!!报警输入1,报警输出1测试成功-0-次，失败-5-次!!!"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("camcore received #1 getIp code=12 count=0 len=12"), std::string::npos)
        << r.out;
}

std::string case_name(const ::testing::TestParamInfo<shell_case> &info)
{
    return info.param.name;
}

// pt's texts are GBK on the board: 请 is c7 eb there and must reach the terminal as UTF-8.
INSTANTIATE_TEST_SUITE_P(Host, DemoShell,
                         ::testing::Values(shell_case{
                             "OnTheSimulatedCamera",
                             {"shell", "--bytes"},
                             "camera-sim# ",
                             "setPort 8000",
                             {"setPort ok\r\n",
                              "    camcore received #1 setPort code=15 count=2 len=20 "
                              "args \"8000\"\r\n",
                              "      frame, 20 bytes:\r\n",
                              "        00 00 00 14 00 00 00 0f 00 00 00 02 00 00 00 08\r\n",
                              "        38 30 30 30\r\n"},
                             600000,
                             "/tmp/camera-demo.*"}),
                         case_name);

INSTANTIATE_TEST_SUITE_P(Board, DemoShell,
                         ::testing::Values(shell_case{
                             "OnTheVirtualBoard",
                             {"board", "shell"},
                             "board# ",
                             "getIp; printf '\\307\\353\\n'",
                             {"ip:192.168.1.10 netmask:255.255.255.0\r\n", "请\r\n",
                              "    camcore received #1 getIp code=12 count=0 len=12\r\n"},
                             1200000,
                             "/tmp/board-demo.*"}),
                         case_name);

} // namespace
