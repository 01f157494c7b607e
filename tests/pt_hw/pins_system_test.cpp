// Keys c and b: the restore-defaults input and the front-end reset output.
#include "key_outputs.h"
#include "system.h"

static const std::string &RESTORE_START = pt_text::kRestoreStart;
static const std::string &RESTORE_END = pt_text::kRestoreEnd;
static const std::string FRONT_START =
    "\n================前端芯片复位引脚测试开始================\n\n";
static const std::string FRONT_END = "\n================前端芯片复位引脚测试结束================\n";
static const std::string FULL_PASS = "!!!测试完全成功!!!\n";

static std::string restore_value(int v)
{
    return pt_text::restore_value(v);
}
static std::string front_ok(int v)
{
    return "前端芯片复位引脚测试成功，读取front_data.value = " + std::to_string(v) + "\n";
}
static std::string front_not_high(int v)
{
    return "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = " + std::to_string(v) +
           "\n";
}
static std::string front_not_low(int v)
{
    return "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = " + std::to_string(v) +
           "\n";
}

TEST_F(PtHw, RestorePinPrintsEveryLevelRead)
{
    pt_result r = run(scenario("restore_levels"), {"c"});
    EXPECT_KEY_OUTPUT(r, 0,
                      RESTORE_START + restore_value(1) + restore_value(0) + restore_value(2) +
                          restore_value(1) + restore_value(0) + RESTORE_END + FULL_PASS);
    EXPECT_EQ(pexio_ops(r.calls),
              "open\nGPIO_DIR 36 = 0\nGPIO_GET 36 1 = 0\nGPIO_GET 36 0 = 0\n"
              "GPIO_GET 36 2 = 0\nGPIO_GET 36 1 = 0\nGPIO_GET 36 0 = 0\nclose\n");
    auto ops = on_path(r.calls, "/dev/pexio");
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
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_DIR 36 = -1 EIO\nclose\n");
}

struct front_case {
    const char *scenario;
    const char *output; // after the start banner, UTF-8
};

static std::string front_follow()
{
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
    auto ops = on_path(r.calls, "/dev/pexio");
    for (size_t k = 1; k < ops.size(); ++k)
        if (ops[k].request == "GPIO_GET") {
            EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 950) << k;
        }
}

TEST_F(PtHw, FrontResetStuckLow)
{
    pt_result r = run(scenario("front_stuck_low"), {"b"});
    EXPECT_KEY_OUTPUT(r, 0,
                      FRONT_START + repeat(front_not_high(0) + front_ok(0), 5) + FRONT_END +
                          "总计:成功次数=0,失败次数=5\n");
}

TEST_F(PtHw, FrontResetReadsTheOppositeLevel)
{
    pt_result r = run(scenario("front_inverted"), {"b"});
    EXPECT_KEY_OUTPUT(r, 0,
                      FRONT_START + repeat(front_not_high(0) + front_not_low(1), 5) + FRONT_END +
                          "总计:成功次数=0,失败次数=5\n");
}

TEST_F(PtHw, FrontResetHighWriteFailsInCycle2)
{
    pt_result r = run(scenario("front_high_write_fails_cycle2"), {"b"});
    EXPECT_KEY_OUTPUT(r, 0,
                      FRONT_START + front_ok(1) + front_ok(0) +
                          "<PT> DBG:set gpio 32 failure!\n"
                          "设置前端芯片复位引脚为高电平失败(gpio_set_value ERR).\n" +
                          repeat(front_ok(1) + front_ok(0), 3) + FRONT_END +
                          "总计:成功次数=4,失败次数=1\n");
}

TEST_F(PtHw, FrontResetLowReadBackFailsInCycle1)
{
    pt_result r = run(scenario("front_low_read_fails_cycle1"), {"b"});
    EXPECT_KEY_OUTPUT(r, 0,
                      FRONT_START + front_ok(1) +
                          "<PT> DBG:get gpio 32 failure!\n"
                          "读取前端芯片复位引脚测试失败(gpio_get_value ERR).\n" +
                          repeat(front_ok(1) + front_ok(0), 4) + FRONT_END +
                          "总计:成功次数=4,失败次数=1\n");
}

TEST_F(PtHw, FrontResetDirectionFails)
{
    pt_result r = run(scenario("front_dir_fails"), {"b"});
    ASSERT_EQ(r.key_output.size(), 1u);
    std::string head = gbk_tty(FRONT_START);
    std::string tail = gbk_tty("初始化前端芯片复位引脚失败(gpio_set_dir_output ERR).\n");
    const std::string &out = r.key_output[0];
    // Between them, the wrapper's own line about pin 32.
    ASSERT_GT(out.size(), head.size() + tail.size()) << show(out);
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
    EXPECT_EQ(middle.compare(0, 9, "<PT> DBG:"), 0) << show(middle);
    EXPECT_NE(middle.find("32"), std::string::npos) << show(middle);
    EXPECT_EQ(pexio_ops(r.calls), "open\nGPIO_DIR_OUT 32 0 = -1 EIO\nclose\n");
}

TEST_F(PtHw, ResetPinTestsWithoutDriver)
{
    pt_result r = run(scenario("no_pexio"), {"c", "b"});
    EXPECT_KEY_OUTPUT(r, 0, "");
    EXPECT_KEY_OUTPUT(r, 1, "");
    EXPECT_EQ(r.err, "Open /dev/pexio: No such file or directory\n"
                     "Open /dev/pexio: No such file or directory\n");
}
