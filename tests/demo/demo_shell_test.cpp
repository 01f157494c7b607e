// tools/demo's shells as a person uses them: on a terminal, one command, then `exit`. What the
// command printed, what the simulated main application received and the way out must all show.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "pty_session.h"

namespace
{

const std::string kDemo = std::string(DEMO_TOP_DIR) + "/tools/demo";

struct shell_case {
    const char *name;
    std::vector<std::string> argv; // after tools/demo
    const char *prompt;
    const char *command;
    std::vector<std::string> shown; // in order, between the command and the next prompt
    int first_prompt_ms;            // the preparation builds what is missing
};

class DemoShell : public ::testing::TestWithParam<shell_case>
{
};

TEST_P(DemoShell, ShowsTheAnswerAndWhatCamcoreReceivedThenExitLeaves)
{
    const shell_case &c = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "tools/demo runs as root";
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
                             600000}),
                         case_name);

INSTANTIATE_TEST_SUITE_P(Board, DemoShell,
                         ::testing::Values(shell_case{
                             "OnTheVirtualBoard",
                             {"board", "shell"},
                             "board# ",
                             "getIp; printf '\\307\\353\\n'",
                             {"ip:192.168.1.10 netmask:255.255.255.0\r\n", "请\r\n",
                              "    camcore received #1 getIp code=12 count=0 len=12\r\n"},
                             1200000}),
                         case_name);

} // namespace
