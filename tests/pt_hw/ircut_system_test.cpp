// Keys 5 to 9 and a: the IR-cut motor of bullet boards (driver drive) and dome boards (pulses).
#include "key_outputs.h"
#include "system.h"

TEST_F(PtHw, IrcutDomeLeftPulsesPin82)
{
    pt_result r = run("", {"9"});
    EXPECT_KEY_OUTPUT(r, 0, "ICR向左切换开始.\nICR向左切换完毕.\n");
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_SET 82 1 = 0\nGPIO_SET 82 0 = 0\nclose\n");
    auto ops = on_path(r.calls, "/dev/pexio");
    ASSERT_EQ(ops.size(), 4u);
    // The calls are open, high, low, close, so the first gap is the width of the pulse and the
    // second is the pause after it, before the handle goes away. Only lower bounds are checked, so
    // a slow machine cannot fail them.
    EXPECT_GE(gap_ms(ops[1], ops[2]), 450);
    EXPECT_GE(gap_ms(ops[2], ops[3]), 450);
}

TEST_F(PtHw, IrcutDomeRightPulsesPin83)
{
    pt_result r = run("", {"a"});
    EXPECT_KEY_OUTPUT(r, 0, "ICR向右切换开始.\nICR向右切换完毕.\n");
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_SET 83 1 = 0\nGPIO_SET 83 0 = 0\nclose\n");
}

TEST_F(PtHw, IrcutDomeBothLeftThenRight)
{
    pt_result r = run("", {"8"});
    EXPECT_KEY_OUTPUT(r, 0,
                      "ICR向左切换开始.\nICR向左切换完毕.\nICR向右切换开始.\nICR向右切换完毕.\n");
    // Each direction opens and closes the device for itself; one handle kept across both pulses
    // would fail here.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_SET 82 1 = 0\nGPIO_SET 82 0 = 0\nclose\n"
                                  "open\nGPIO_SET 83 1 = 0\nGPIO_SET 83 0 = 0\nclose\n");
    auto sets = calls_of(r.calls, "ioctl", "GPIO_SET");
    ASSERT_EQ(sets.size(), 4u);
    // The three gaps are the left pulse, the pause between the directions and the right pulse.
    for (size_t k = 1; k < 4; ++k)
        EXPECT_GE(gap_ms(sets[k - 1], sets[k]), 450) << k;
}

TEST_F(PtHw, IrcutDomeFailedWriteStillEndsThePulse)
{
    const scenario_key &c = kIrcutDomeFailedWrite;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    // After the refused high write the low write must still go out, so that the pin is not left
    // without its closing level. The closing message is printed all the same.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_SET 82 1 = -1 EIO\nGPIO_SET 82 0 = 0\nclose\n");
}

TEST_F(PtHw, IrcutBulletSingleDirections)
{
    pt_result r = run("", {"6", "7"});
    EXPECT_KEY_OUTPUT(r, 0, "ICR向左切换开始.\n");
    EXPECT_KEY_OUTPUT(r, 1, "ICR向右切换开始.\n");
    // Bullet boards make one drive call per direction, with 10 as its argument, and print no
    // completion line, unlike the dome keys.
    EXPECT_EQ(pexio_ops(r.calls), "open\nICR_DAY 10 = 0\nclose\nopen\nICR_NIGHT 10 = 0\nclose\n");
}

TEST_F(PtHw, IrcutBulletBothPausesASecondBetweenHandles)
{
    pt_result r = run("", {"5"});
    EXPECT_KEY_OUTPUT(r, 0, "ICR向左切换开始.\nICR向右切换开始.\n");
    EXPECT_EQ(pexio_ops(r.calls), "open\nICR_DAY 10 = 0\nclose\nopen\nICR_NIGHT 10 = 0\nclose\n");
    auto ops = on_path(r.calls, "/dev/pexio");
    ASSERT_EQ(ops.size(), 6u);
    // Entry 2 is the close after the day drive and entry 3 the open for the night drive, so the
    // pause falls while no handle is held.
    EXPECT_GE(gap_ms(ops[2], ops[3]), 950);
}

TEST_F(PtHw, IrcutBulletDriveRefused)
{
    const scenario_key &day = kIrcutBulletDayRefused, &night = kIrcutBulletNightAfterDayRefused;
    // Both keys go to one pt on the same scenario, which shows that a refused day drive does not
    // block a later night drive.
    pt_result r = run(scenario(day.scenario), {day.key, night.key});
    EXPECT_KEY_OUTPUT(r, 0, day.output);
    EXPECT_KEY_OUTPUT(r, 1, night.output);
}

TEST_F(PtHw, IrcutBulletNightRefused)
{
    const scenario_key &c = kIrcutBulletNightRefused;
    // Key 5 follows in the same pt: its day half still works, and its night half meets the refusal
    // again.
    pt_result r = run(scenario(c.scenario), {c.key, "5"});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    EXPECT_KEY_OUTPUT(r, 1, "ICR向左切换开始.\nICR向右切换开始.\n<PT> DBG:night ICR failed!\n");
}

TEST_F(PtHw, IrcutWithoutDriver)
{
    // Key 5 must stay first, since the last check takes the first two opens of the run as its two
    // halves.
    const scenario_key *keys[] = {&kNoDriverIrcutBulletBoth, &kNoDriverIrcutDomeBoth,
                                  &kNoDriverIrcutBulletLeft, &kNoDriverIrcutDomeRight};
    std::vector<std::string> pressed;
    std::string err;
    for (const scenario_key *k : keys) {
        pressed.push_back(k->key);
        err += k->err;
    }
    pt_result r = run(scenario("no_pexio"), pressed);
    for (int k = 0; k < 4; ++k)
        EXPECT_KEY_OUTPUT(r, k, keys[k]->output);
    EXPECT_EQ(r.err, err);
    // Keys 5 and 8 try to open the device twice each, 6 and a once each: 2 + 2 + 1 + 1 = 6. The
    // literal text checks the table's own err strings as well.
    EXPECT_EQ(r.err, repeat("Open /dev/pexio: No such file or directory\n", 6));
    // Key 5 still pauses between its two halves.
    auto opens = calls_of(r.calls, "open");
    ASSERT_GE(opens.size(), 2u);
    EXPECT_GE(gap_ms(opens[0], opens[1]), 950);
}
