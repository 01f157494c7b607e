// demo_keys against a stand-in menu that reports a key arriving before its prompt: each key must
// wait for the prompt, and a prompt that never comes must stop the run with the reason.
#include <gtest/gtest.h>

#include <string>

#include "run.h"

namespace
{

// Prints the prompt (GBK, as pt does) after a little work, then reads one key up to its Enter
// (a carriage return, as a terminal in raw mode passes it on); a key already waiting before
// the prompt is reported. ROUNDS prompts, or none with ROUNDS=0.
constexpr const char *kMenu = R"(
import os, select, sys, time
rounds = int(sys.argv[1])
prompt = "\n请选择测试项(默认值=0): ".encode("gbk")
for i in range(rounds):
    time.sleep(0.3)
    if select.select([0], [], [], 0)[0]:
        os.write(1, b"EARLY\n")
    os.write(1, prompt)
    line = b""
    while not line.endswith(b"\r"):
        c = os.read(0, 1)
        if not c:
            sys.exit(0)
        line += c
    os.write(1, b"got " + line[:-1] + b"\n")
if rounds == 0:
    time.sleep(5)
)";

run_result keys(const std::vector<std::string> &options, const std::string &typed, int rounds)
{
    std::vector<std::string> argv = {DEMO_KEYS};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", typed, "python3", "-c", kMenu, std::to_string(rounds)});
    run_options o;
    o.timeout_s = 60;
    return run_program(DEMO_KEYS, argv, o);
}

TEST(DemoKeys, EachKeyWaitsForThePromptAndTheOutputIsShownAsUtf8)
{
    run_result r = keys({}, "n 1 q", 3);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("EARLY"), std::string::npos) << r.out;
    size_t n = r.out.find("got n\n"), one = r.out.find("got 1\n"), q = r.out.find("got q\n");
    ASSERT_NE(n, std::string::npos) << r.out;
    ASSERT_NE(one, std::string::npos) << r.out;
    ASSERT_NE(q, std::string::npos) << r.out;
    EXPECT_LT(n, one);
    EXPECT_LT(one, q);
    EXPECT_NE(r.out.find("请选择测试项(默认值=0): "), std::string::npos) << r.out;
}

TEST(DemoKeys, APromptThatNeverComesStopsTheProgramWithTheReason)
{
    run_result r = keys({"--wait", "1"}, "n q", 0);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no prompt within 1 s before the key n"), std::string::npos) << r.err;
}

TEST(DemoKeys, AProgramEndingBeforeItsKeysIsAFailure)
{
    run_result r = keys({}, "n 1 q", 1);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("ended before the key 1 was typed"), std::string::npos) << r.err;
}

TEST(DemoKeys, BadCommandLinesAreRefused)
{
    struct bad {
        std::vector<std::string> argv;
        const char *why;
    };
    const bad cases[] = {
        {{"--wait", "x", "--", "q", "true"}, "--wait x"},
        {{"--pause", "-1", "--", "q", "true"}, "--pause -1"},
        {{"--bogus", "--", "q", "true"}, "unknown option --bogus"},
        {{"--", " ", "true"}, "no keys"},
        {{"--", "q"}, "usage"},
    };
    for (const bad &c : cases) {
        std::vector<std::string> argv = {DEMO_KEYS};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        run_result r = run_program(DEMO_KEYS, argv);
        EXPECT_EQ(r.status, 2) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
}

} // namespace
