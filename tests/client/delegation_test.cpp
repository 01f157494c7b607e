// The dispatcher's side of the rows whose work is done elsewhere (option requests, the word
// list, the local commands): what it passes, what it makes of the answer. The handlers here are
// stand-ins that record their call.
#include <cstring>
#include <getopt.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture.h"
#include "command.h"
#include "run.h"

namespace
{

// plan_command is run here against four handlers that this program defines itself, in the global
// namespace, so that its calls to them land here. Each handler passes its arguments to record,
// which stores them in g_call and returns g_answer as the handler's result. The tests that watch a
// handler clear g_call and set g_answer first, then call plan_command and compare both the record
// and the returned plan. Both globals outlive a test, so a skipped reset would let an earlier call
// pass for a new one.
struct call {
    std::string handler; // empty: nothing was called
    std::string name;    // debug_query's table name
    int argc = -1;
    char **argv = nullptr;
    uint8_t *frame = nullptr;
    int optind_seen = -1;
    uint32_t code = 0;
    int size = 0;
};

call g_call;
int g_answer = 0;

// Stores pointers, not copies: the tests compare argv and frame by address, to see that the
// caller's own arrays were handed over.
int record(const char *handler, int argc, char **argv, uint8_t *frame)
{
    g_call.handler = handler;
    g_call.argc = argc;
    g_call.argv = argv;
    g_call.frame = frame;
    // Read at the moment of the call, because a handler that uses getopt would start from this
    // value.
    g_call.optind_seen = optind;
    return g_answer;
}

} // namespace

int build_set_debug(int argc, char **argv, uint8_t *frame)
{
    return record("build_set_debug", argc, argv, frame);
}

int build_motion_test(int argc, char **argv, uint8_t *frame)
{
    return record("build_motion_test", argc, argv, frame);
}

// This handler has no frame parameter, so nullptr is recorded and the frame comparison leaves it
// out.
int debug_query(const char *name, int argc, char **argv)
{
    g_call.name = name;
    return record("debug_query", argc, argv, nullptr);
}

// count lands in argc and is expected to equal the full argc: for gdbcfg a bb that is 3, with the
// name counted.
int pack_arg_list(uint32_t code, int count, char *const *words, uint8_t *out, int size)
{
    g_call.code = code;
    g_call.size = size;
    return record("pack_arg_list", count, const_cast<char **>(words), out);
}

namespace
{

struct delegation_case {
    const char *title;
    std::vector<std::string> argv;
    // The same kind of answer is read differently by row: 0 from build_set_debug means exit with
    // status 0, while -1 from pack_arg_list still gives SEND with length -1.
    int answer;          // what the stand-in returns
    const char *handler; // "" when nothing is called
    step next;
    int status; // for EXIT
    int length; // for SEND
    const char *out;
};

class Delegation : public testing::TestWithParam<delegation_case>
{
};

TEST_P(Delegation, PassesTheWholeCommandLineAndActsOnTheAnswer)
{
    const delegation_case &c = GetParam();
    std::vector<std::string> words = c.argv;
    std::vector<char *> argv;
    // The pointers lead into the strings of words, so words must not grow or change once this loop
    // has run.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Taken from words, since argv now holds one entry more for the closing null.
    int argc = static_cast<int>(words.size());

    g_call = {};
    g_answer = c.answer;
    optind = 5; // left over from an earlier parse: the dispatcher must start getopt afresh
    uint8_t frame[FRAME_AREA_SIZE] = {};
    plan p{};
    std::string out = capture_stdout([&] { p = plan_command(argc, argv.data(), frame); });

    EXPECT_EQ(g_call.handler, c.handler);
    if (*c.handler) {
        EXPECT_EQ(g_call.argc, argc);
        EXPECT_EQ(g_call.argv, argv.data());
        if (g_call.handler != "pack_arg_list") {
            EXPECT_EQ(g_call.optind_seen, 0);
        }
        if (g_call.handler != "debug_query") {
            EXPECT_EQ(g_call.frame, frame);
        }
    }
    EXPECT_EQ(p.next, c.next);
    if (c.next == step::EXIT) {
        EXPECT_EQ(p.status, c.status);
    }
    if (c.next == step::SEND) {
        EXPECT_EQ(p.length, c.length);
    }
    EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Delegation,
    testing::Values(
        delegation_case{
            "SetDebugSends", {"setDebug", "-l", "2"}, 48, "build_set_debug", step::SEND, 0, 48, ""},
        delegation_case{"SetDebugNothingToSend",
                        {"setDebug", "1", "2", "3", "4", "5", "6", "7"},
                        0,
                        "build_set_debug",
                        step::EXIT,
                        0,
                        0,
                        ""},
        delegation_case{"MotionTestSends",
                        {"motionTest", "-c", "UNI_TILT_DOWN"},
                        48,
                        "build_motion_test",
                        step::SEND,
                        0,
                        48,
                        ""},
        delegation_case{
            "GetDebugWithArgument", {"getDebug", "-h"}, 0, "debug_query", step::EXIT, 0, 0, ""},
        delegation_case{"GetDebugAlone", {"getDebug"}, 0, "", step::SEND, 0, 12, ""},
        delegation_case{
            "WordList", {"gdbcfg", "a", "bb"}, 24, "pack_arg_list", step::SEND, 0, 24, ""},
        delegation_case{"WordListNoLimitOfThree",
                        {"gdbcfg", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
                        30,
                        "pack_arg_list",
                        step::SEND,
                        0,
                        30,
                        ""},
        delegation_case{
            "WordListNothingWritten", {"gdbcfg"}, -1, "pack_arg_list", step::SEND, 0, -1, ""},
        delegation_case{"TaskShow", {"taskShow", "x"}, 0, "", step::TASK_SHOW, 0, 0, ""},
        delegation_case{"CheckRs232", {"check_rs232"}, 0, "", step::CHECK_RS232, 0, 0, ""}),
    [](const testing::TestParamInfo<delegation_case> &i) { return i.param.title; });

TEST(Delegation, DebugQueryGetsTheTableNameNotTheStartupName)
{
    // The extra word matters: getDebug with no argument builds a plain frame and calls no handler.
    char w0[] = "getDebugVerbose", w1[] = "x";
    char *argv[] = {w0, w1, nullptr};
    uint8_t frame[FRAME_AREA_SIZE] = {};
    g_call = {};
    g_answer = 0;
    capture_stdout([&] { plan_command(2, argv, frame); });
    EXPECT_EQ(g_call.name, "getDebug");
}

TEST(Delegation, WordListGetsItsCodeAndTheWholeArea)
{
    char w0[] = "gdbcfg";
    char *argv[] = {w0, nullptr};
    uint8_t frame[FRAME_AREA_SIZE] = {};
    g_call = {};
    g_answer = 19;
    capture_stdout([&] { plan_command(1, argv, frame); });
    EXPECT_EQ(g_call.code, 1001u);
    EXPECT_EQ(g_call.size, FRAME_AREA_SIZE);
}

TEST(Delegation, GetDebugAloneBuildsThePlainFrameWithItsCode)
{
    char w0[] = "debugLog";
    char *argv[] = {w0, nullptr};
    uint8_t frame[FRAME_AREA_SIZE] = {};
    plan p = plan_command(1, argv, frame);
    // An assertion, so that the bytes are compared only when 12 of them were built. They read as
    // three big-endian words: length 12 (0c), code 40 (28) and count 0.
    ASSERT_EQ(p.length, 12);
    EXPECT_EQ(hex(std::string(reinterpret_cast<char *>(frame), 12)),
              "00 00 00 0c 00 00 00 28 00 00 00 00");
}

} // namespace
