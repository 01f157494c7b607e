// Keys c and b: the restore-defaults input and the front-end reset output.
#include "key_outputs.h"
#include "system.h"

// These are references to the shared texts, not copies. Binding them reads nothing from the
// strings, so they do not depend on the order in which globals are initialised.
static const std::string &FRONT_START = pt_text::kFrontStart;
static const std::string &FRONT_END = pt_text::kFrontEnd;
static const std::string &FULL_PASS = pt_text::kFullPass;
using pt_text::front_ok;

TEST_F(PtHw, RestorePinPrintsEveryLevelRead)
{
    const scenario_key &c = kRestorePinEveryLevelRead;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // The level itself is not judged: 1, 0 and even 2 all count as successful reads, and the key
    // ends with the full-pass line.
    EXPECT_EQ(pexio_ops(r.calls),
              "open\nGPIO_DIR 36 = 0\nGPIO_GET 36 1 = 0\nGPIO_GET 36 0 = 0\n"
              "GPIO_GET 36 2 = 0\nGPIO_GET 36 1 = 0\nGPIO_GET 36 0 = 0\nclose\n");
    auto ops = on_path(r.calls, "/dev/pexio");
    // Open, direction, five reads and close make eight calls. The first read is entry 2, so the
    // loop below starts at 3 and its last gap runs from the fifth read to the close.
    ASSERT_EQ(ops.size(), 8u);
    // One second after every good read, the last one included.
    for (size_t k = 3; k < ops.size(); ++k)
        EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 950) << k;
}

TEST_F(PtHw, RestorePinReads2And4Fail)
{
    const scenario_key &c = kRestoreReads2And4Fail;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    auto gets = calls_of(r.calls, "ioctl", "GPIO_GET");
    // Counting from zero, entries 1 and 3 are the failed reads. A failed read uses up one of the
    // five tries and is not repeated.
    ASSERT_EQ(gets.size(), 5u);
    EXPECT_GE(gap_ms(gets[0], gets[1]), 950);
    // No sleep after a failed read.
    EXPECT_LT(gap_ms(gets[1], gets[2]), 900);
    EXPECT_LT(gap_ms(gets[3], gets[4]), 900);
}

TEST_F(PtHw, RestorePinDirectionFails)
{
    const scenario_key &c = kRestoreDirectionFails;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // Without a direction there must be no read at all, only the close.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_DIR 36 = -1 EIO\nclose\n");
}

struct front_case {
    const char *scenario;
    const char *output; // after the start banner, UTF-8
};

static std::string front_follow()
{
    // A clean run ends with the full-pass line; the totals line appears when a cycle has failed.
    return repeat(front_ok(1) + front_ok(0), 5) + FRONT_END + FULL_PASS;
}

TEST_F(PtHw, FrontResetFollowsTheWrites)
{
    pt_result r = run("", {"b"});
    EXPECT_KEY_OUTPUT(r, 0, FRONT_START + front_follow());
    EXPECT_EQ(
        pexio_ops(r.calls),
        "open\nGPIO_DIR_OUT 32 0 = 0\n" +
            repeat("GPIO_SET 32 1 = 0\nGPIO_GET 32 1 = 0\nGPIO_SET 32 0 = 0\nGPIO_GET 32 0 = 0\n",
                   5) +
            "close\n");
    // In each cycle the call before a read is the write it checks, so the gap measured is the time
    // the pin gets to settle before it is read back.
    auto ops = on_path(r.calls, "/dev/pexio");
    for (size_t k = 1; k < ops.size(); ++k)
        if (ops[k].request == "GPIO_GET") {
            EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 950) << k;
        }
}

TEST_F(PtHw, FrontResetStuckLow)
{
    const scenario_key &c = kFrontResetStuckLow;
    pt_result r = run(scenario(c.scenario), {c.key});
    // The low half of every cycle passes here, yet the totals are 0 passed and 5 failed: a cycle
    // passes only when both halves do.
    EXPECT_KEY_OUTPUT(r, 0, c.output);
}

TEST_F(PtHw, FrontResetReadsTheOppositeLevel)
{
    const scenario_key &c = kFrontResetReadsTheOppositeLevel;
    pt_result r = run(scenario(c.scenario), {c.key});
    // Both halves fail in each cycle, but a cycle is counted once, so the totals show 5 failures
    // and not 10.
    EXPECT_KEY_OUTPUT(r, 0, c.output);
}

TEST_F(PtHw, FrontResetHighWriteFailsInCycle2)
{
    const scenario_key &c = kFrontResetHighWriteFailsInCycle2;
    pt_result r = run(scenario(c.scenario), {c.key});
    // A refused high write ends its cycle without the low half, and the test goes on: one good
    // cycle before and three after give 4 passed, 1 failed.
    EXPECT_KEY_OUTPUT(r, 0, c.output);
}

TEST_F(PtHw, FrontResetLowReadBackFailsInCycle1)
{
    const scenario_key &c = kFrontResetLowReadBackFailsInCycle1;
    pt_result r = run(scenario(c.scenario), {c.key});
    // The high half of cycle 1 has already printed its success, but the failed low read still
    // makes the cycle a failure, again giving 4 and 1.
    EXPECT_KEY_OUTPUT(r, 0, c.output);
}

TEST_F(PtHw, FrontResetDirectionFails)
{
    // Between the banner and the test's line, the wrapper's own line about pin 32.
    const scenario_key &c = kFrontResetDirectionFails;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // The failed set-up ends the test before any write or read, and the handle is still closed.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_DIR_OUT 32 0 = -1 EIO\nclose\n");
}

TEST_F(PtHw, ResetPinTestsWithoutDriver)
{
    const scenario_key &restore = kNoDriverRestore, &front = kNoDriverFront;
    pt_result r = run(scenario(restore.scenario), {restore.key, front.key});
    EXPECT_KEY_OUTPUT(r, 0, restore.output);
    EXPECT_KEY_OUTPUT(r, 1, front.output);
    // One pt runs both keys, so its standard error is the two messages joined in the order of the
    // keys.
    EXPECT_EQ(r.err, restore.err + front.err);
    EXPECT_EQ(r.err, "Open /dev/pexio: No such file or directory\n"
                     "Open /dev/pexio: No such file or directory\n");
}
