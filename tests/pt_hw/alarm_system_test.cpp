// Keys 1 and 2: alarm loopback, and the trigger form of key 1 on the boards that need it.
#include <unistd.h>

#include "key_outputs.h"
#include "system.h"

// Drives the alarm keys of the hardware test program against a simulated driver and checks the
// printed text together with the recorded driver calls. A scenario sets what the pins read and
// which calls fail; run() presses the keys and returns output and calls, and pexio_ops turns the
// calls into one comparable string. The loop form writes the output and reads the input back five
// times, while the trigger form polls the input and then sends pulses. Tests that need an operator
// go through run_answered, which types Enter in a live session. Timing is checked with gaps
// slightly below the nominal waits.
static const std::string &PASS1 = pt_text::kAlarmPass1;
static const std::string &END1 = pt_text::kAlarmEnd1;
static const std::string &ALL1 = pt_text::kAlarmAll1;
static const std::string &FAILED1 = pt_text::kAlarmFailed1;

// The summary line for key 1; five failed cycles out of five are totals1(0, 5).
static std::string totals1(int passed, int failed)
{
    return pt_text::alarm_totals1(passed, failed);
}

// One loop cycle as the driver sees it, given the two readings.
static std::string loop_cycle_ops(int in, int out, int high_read, int low_read)
{
    // For 28, 30, 0, 1 this gives SET 30 1, GET 28 0, SET 30 0, GET 28 1. The input reads the
    // inverse of the output, so 0 then 1 is the passing pair. Each call is written as successful;
    // a failing one has to be spelled out by the test.
    auto o = std::to_string(out), i = std::to_string(in);
    return "GPIO_SET " + o + " 1 = 0\nGPIO_GET " + i + " " + std::to_string(high_read) +
           " = 0\nGPIO_SET " + o + " 0 = 0\nGPIO_GET " + i + " " + std::to_string(low_read) +
           " = 0\n";
}

// What key 1 does before its first test step, in order: open, read the board record, make pin 28
// an input, make pin 30 an output at low. Key 2 does not begin with it, since it skips the board
// record.
static const std::string SETUP1 =
    "open\nGET_BOOT_PARMS = 0\nGPIO_DIR 28 = 0\nGPIO_DIR_OUT 30 0 = 0\n";

TEST_F(PtHw, AlarmLoopbackCorrect)
{
    pt_result r = run("", {"1"});
    EXPECT_KEY_OUTPUT(r, 0, repeat(PASS1, 5) + END1 + ALL1);
    EXPECT_EQ(pexio_ops(r.calls), SETUP1 + repeat(loop_cycle_ops(28, 30, 0, 1), 5) + "close\n");
    EXPECT_EQ(r.err, "");
    // Each reading comes at least 500 ms after the write before it.
    auto ops = on_path(r.calls, "/dev/pexio");
    // Starts at 1 because each call is measured against the one before it. The bound of 450 ms
    // leaves 50 ms for timer and logging jitter.
    for (size_t k = 1; k < ops.size(); ++k)
        if (ops[k].request == "GPIO_GET") {
            EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 450) << k;
        }
}

TEST_F(PtHw, AlarmInputStuckAt1)
{
    const scenario_key &c = kAlarmInputStuckAt1;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // Every cycle ends at its first reading; the output is never released.
    EXPECT_EQ(pexio_ops(r.calls),
              SETUP1 + repeat("GPIO_SET 30 1 = 0\nGPIO_GET 28 1 = 0\n", 5) + "close\n");
}

TEST_F(PtHw, AlarmInputStuckAt0)
{
    const scenario_key &c = kAlarmInputStuckAt0;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // The 0 suits the first half, so each cycle runs to its second read and fails there.
    EXPECT_EQ(pexio_ops(r.calls), SETUP1 + repeat(loop_cycle_ops(28, 30, 0, 0), 5) + "close\n");
}

TEST_F(PtHw, AlarmReadingOf2PassesBothHalves)
{
    // A 2 is neither the 1 that fails the first half nor the 0 that fails the second.
    const scenario_key &c = kAlarmReadingOf2;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
}

TEST_F(PtHw, AlarmOneFailedWriteInCycle3)
{
    const scenario_key &c = kAlarmOneFailedWriteInCycle3;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // The failed cycle costs no wait: cycle 4 writes at once.
    EXPECT_EQ(pexio_ops(r.calls), SETUP1 + repeat(loop_cycle_ops(28, 30, 0, 1), 2) +
                                      "GPIO_SET 30 1 = -1 EIO\n" +
                                      repeat(loop_cycle_ops(28, 30, 0, 1), 2) + "close\n");
}

TEST_F(PtHw, AlarmInputDirectionFails)
{
    const scenario_key &c = kAlarmInputDirectionFails;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // A failed direction call ends the test before pin 30 is touched, but the device is still
    // closed.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGET_BOOT_PARMS = 0\nGPIO_DIR 28 = -1 EIO\nclose\n");
}

TEST_F(PtHw, AlarmOutputDirectionFails)
{
    // The driver wrapper's own line first, then the alarm test's.
    const scenario_key &c = kAlarmOutputDirectionFails;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    EXPECT_EQ(pexio_ops(r.calls),
              "open\nGET_BOOT_PARMS = 0\nGPIO_DIR 28 = 0\nGPIO_DIR_OUT 30 0 = -1 EIO\nclose\n");
}

TEST_F(PtHw, AlarmDriverMissing)
{
    const scenario_key &one = kNoDriverAlarm1, &two = kNoDriverAlarm2;
    // Both keys run in one session. The second argument of EXPECT_KEY_OUTPUT picks the key by its
    // place in the list, from 0.
    pt_result r = run(scenario(one.scenario), {one.key, two.key});
    EXPECT_KEY_OUTPUT(r, 0, one.output);
    EXPECT_KEY_OUTPUT(r, 1, two.output);
    EXPECT_EQ(r.err, one.err + two.err);
    // The check above ties the text to the shared scenario table; this one fixes the literal
    // words. Two lines show that each key tries to open the device itself.
    EXPECT_EQ(r.err, "Open /dev/pexio: No such file or directory\n"
                     "Open /dev/pexio: No such file or directory\n");
}

TEST_F(PtHw, AlarmBoardRecordUnreadable)
{
    const scenario_key &c = kAlarmBoardRecordUnreadable;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // Without the board record the form cannot be chosen, so no pin is configured.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGET_BOOT_PARMS = -1 EIO\nclose\n");
}

TEST_F(PtHw, AlarmKey2TestsBothPairsEvenAfterPair1Fails)
{
    pt_result r = run(scenario("alarm_dir_in_fails"), {"2"});
    std::string pass2 = "报警输入2,报警输出2测试成功.\n";
    EXPECT_KEY_OUTPUT(r, 0,
                      "<PT> DBG:set gpio pin 28 's direction to input failure!\n"
                      "<PT> ERR:set alarm_in gpio[28] direction input failure!\n"
                      "报警输入和输出1测试失败!\n" +
                          repeat(pass2, 5) +
                          "\n================报警输入2,报警输出2测试结束================\n"
                          "!!!报警输入2,报警输出2测试全部成功!!!\n");
    // Key 2 never reads the board record.
    EXPECT_EQ(pexio_ops(r.calls),
              "open\nGPIO_DIR 28 = -1 EIO\nGPIO_DIR 29 = 0\nGPIO_DIR_OUT 31 0 = 0\n" +
                  repeat(loop_cycle_ops(29, 31, 0, 1), 5) + "close\n");
}

// Which form key 1 takes, and that key 2 keeps the loop form. With every write refused both
// forms end quickly: the loop form writes first, the trigger form reads first.
struct form_case {
    // The two words of the board type, pasted as they are into the scenario's board_type line.
    const char *hi_lo;
    bool trigger;
};

class PtHwAlarmForm : public PtHw, public ::testing::WithParamInterface<form_case>
{
};

TEST_P(PtHwAlarmForm, ChosenByBoardTypeId)
{
    std::string sc =
        std::string("board_type ") + GetParam().hi_lo + "\npin 28 seq 0\nfail GPIO_SET all\n";
    pt_result r = run(sc, {"1", "2"});
    auto ops = on_path(r.calls, "/dev/pexio");
    // key 1: open, boot record, two directions, then the first test step
    ASSERT_GE(ops.size(), 5u) << pexio_ops(r.calls);
    // Indexes 0 to 3 are the four setup calls, so index 4 is the first test step and tells the two
    // forms apart.
    EXPECT_EQ(ops[4].request, GetParam().trigger ? "GPIO_GET" : "GPIO_SET") << pexio_ops(r.calls);
    const std::string &write_failed = pt_text::kAlarmWriteFailed1;
    if (GetParam().trigger)
        EXPECT_KEY_OUTPUT(r, 0, kAlarmTriggerEveryWriteRefused.output);
    else
        EXPECT_KEY_OUTPUT(r, 0, repeat(write_failed, 5) + END1 + totals1(0, 5));
    // key 2: the loop form on both pairs, whatever the board
    EXPECT_KEY_OUTPUT(r, 1, kAlarmKey2EveryWriteRefused.output);
}

// The same board as a scenario file, the one the virtual board runs too.
TEST_F(PtHw, AlarmTriggerEveryWriteRefused)
{
    const scenario_key &one = kAlarmTriggerEveryWriteRefused, &two = kAlarmKey2EveryWriteRefused;
    pt_result r = run(scenario(one.scenario), {one.key, two.key});
    EXPECT_KEY_OUTPUT(r, 0, one.output);
    EXPECT_KEY_OUTPUT(r, 1, two.output);
    // Each train is one refused write, then the input is polled again.
    EXPECT_EQ(calls_of(r.calls, "ioctl", "GPIO_GET").size(), 10u);
}

// Both words decide: 0x1000 selects the trigger form with 0x2 in front, but the loop form with 0x1
// or 0x0.
INSTANTIATE_TEST_SUITE_P(
    , PtHwAlarmForm,
    ::testing::Values(form_case{"0x2 0x1000", true}, form_case{"0x2 0x1012", true},
                      form_case{"0x2 0x100B", true}, form_case{"0x2 0x100A", true},
                      form_case{"0x2 0x1001", false}, form_case{"0x2 0x100E", false},
                      form_case{"0x2 0x1013", false}, form_case{"0x1 0x1000", false},
                      form_case{"0x0 0x1000", false}));

TEST_F(PtHw, AlarmTriggerWaitsThenPulsesThreeTimes)
{
    const scenario_key &c = kAlarmTriggerWaitsThenPulses;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    EXPECT_EQ(pexio_ops(r.calls), SETUP1 +
                                      "GPIO_GET 28 1 = 0\nGPIO_GET 28 1 = 0\nGPIO_GET 28 1 = 0\n"
                                      "GPIO_GET 28 0 = 0\n" +
                                      repeat("GPIO_SET 30 1 = 0\nGPIO_SET 30 0 = 0\n", 3) +
                                      "close\n");
    auto ops = on_path(r.calls, "/dev/pexio");
    // Four setup calls, four polls, six writes and the close make 15, and the index ranges below
    // depend on that layout.
    ASSERT_EQ(ops.size(), 15u);
    // Indexes 4 to 7 are the polls, so these are the three gaps between them, about one second
    // each.
    for (size_t k = 5; k <= 7; ++k)
        EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 950) << "poll " << k;
    // Indexes 8 to 13 are the writes and 14 is the close, so the wait after the last write is
    // checked too. The step from the final poll to the first write has no bound.
    for (size_t k = 9; k <= 14; ++k)
        EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 450) << "pulse " << k;
}

TEST_F(PtHw, AlarmTriggerFailedReadIsPacedAndFailsTheVerdict)
{
    const scenario_key &c = kAlarmTriggerFailedRead;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    auto gets = calls_of(on_path(r.calls, "/dev/pexio"), "ioctl", "GPIO_GET");
    // The first read fails and the second starts the pulses. A failed read is followed by the same
    // one-second wait as a reading of 1, and the six writes are the three full pulses.
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_GE(gap_ms(gets[0], gets[1]), 950);
    EXPECT_EQ(calls_of(r.calls, "ioctl", "GPIO_SET").size(), 6u);
}

TEST_F(PtHw, AlarmTriggerGivesUpAfterTenFailedReadsInARow)
{
    const scenario_key &c = kAlarmTriggerTenFailedReads;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    auto gets = calls_of(r.calls, "ioctl", "GPIO_GET");
    ASSERT_EQ(gets.size(), 10u);
    // Ten reads have nine gaps between them, so first to last must take at least 8550 ms.
    EXPECT_GE(gap_ms(gets.front(), gets.back()), 9 * 950);
    EXPECT_TRUE(calls_of(r.calls, "ioctl", "GPIO_SET").empty());
}

TEST_F(PtHw, AlarmTriggerFailedWriteRestartsTheTrain)
{
    const scenario_key &c = kAlarmTriggerFailedWrite;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // The low half of the first pulse is refused. The input is read again and three whole pulses
    // follow, so the high write already made does not count towards them.
    EXPECT_EQ(pexio_ops(r.calls),
              SETUP1 +
                  "GPIO_GET 28 0 = 0\nGPIO_SET 30 1 = 0\nGPIO_SET 30 0 = -1 EIO\n"
                  "GPIO_GET 28 0 = 0\n" +
                  repeat("GPIO_SET 30 1 = 0\nGPIO_SET 30 0 = 0\n", 3) + "close\n");
}

// A key whose test waits for the operator: Enter typed once it has waited c.enter_after_ms.
static pt_result run_answered(const scratch_dir &dir, const scenario_key &c)
{
    // The lambda is called on the spot, because the session needs its finished setup when it is
    // constructed.
    pt_session s(dir, [&c] {
        pt_setup st = hw_setup();
        st.scenario = scenario(c.scenario);
        return st;
    }());
    EXPECT_TRUE(s.press(c.key));
    // Searches begin here, so text printed before the wait cannot be taken for the result.
    size_t from = s.out().size();
    usleep(static_cast<useconds_t>(c.enter_after_ms) * 1000);
    // The failure line must not be there before Enter, or the test ended without the operator.
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(s.out().find(gbk_tty(FAILED1), from), std::string::npos) << "ended by itself";
    s.send("\n");
    EXPECT_TRUE(s.wait_output(gbk_tty(FAILED1), from)) << show(s.out());
    pt_result r = s.finish();
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.status, 0);
    return r;
}

TEST_F(PtHw, AlarmTriggerOperatorEndsTheWaitWithEnter)
{
    // It polls a few times before Enter.
    const scenario_key &c = kAlarmTriggerOperatorGivesUp;
    pt_result r = run_answered(dir, c);
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    auto gets = calls_of(r.calls, "ioctl", "GPIO_GET");
    // A range rather than an exact count, since how many polls fit before Enter depends on timing.
    EXPECT_GE(gets.size(), 2u);
    EXPECT_LE(gets.size(), 5u);
    EXPECT_TRUE(calls_of(r.calls, "ioctl", "GPIO_SET").empty());
    EXPECT_EQ(calls_of(r.calls, "close").size(), 1u);
}

TEST_F(PtHw, AlarmTriggerWaitsOnTheDefaultWiring)
{
    const scenario_key &c = kAlarmTriggerBoardDefaultWiring;
    pt_result r = run_answered(dir, c);
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // Output 1 made an output at low, then only polls of input 1.
    std::string ops = pexio_ops(r.calls);
    // Only the beginning is compared, because the number of polls after it varies. substr shortens
    // itself if fewer calls were made, so a short record shows up as a mismatch.
    EXPECT_EQ(ops.substr(0, SETUP1.size()), SETUP1) << ops;
    EXPECT_EQ(ops.find("GPIO_SET"), std::string::npos) << ops;
    EXPECT_GE(calls_of(r.calls, "ioctl", "GPIO_GET").size(), 1u);
}
