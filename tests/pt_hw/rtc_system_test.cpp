// Key 4: six clock readings one second apart, judged by the seconds field.
#include "system.h"

// Runs pt with key 4 on simulated clocks and checks the text it prints and, where the device
// opens, the trace of its calls on /dev/rtc. Each table row pairs a scenario with its six dates
// and verdict, and the parameterized test puts the shared heading in front. Two further tests
// cover a failing reading and a missing device.
static const std::string START = "\n############RTC测试开始##############\n";

struct rtc_case {
    const char *name;
    const char *scenario;
    const char *dates; // the six date lines
    const char *verdict;
};

class PtHwRtc : public PtHw, public ::testing::WithParamInterface<rtc_case>
{
};

TEST_P(PtHwRtc, Verdict)
{
    pt_result r = run(scenario(GetParam().scenario), {"4"});
    EXPECT_KEY_OUTPUT(r, 0, START + GetParam().dates + GetParam().verdict);
    auto ops = on_path(r.calls, "/dev/rtc");
    // The open is at index 0, the six readings at 1 to 6 and the close at 7; a shorter trace stops
    // here, before it is indexed.
    ASSERT_EQ(ops.size(), 8u) << summary(r.calls);
    EXPECT_EQ(ops[0].call, "open");
    EXPECT_EQ(ops[0].field("flags"), "0x2");
    EXPECT_EQ(ops[7].call, "close");
    // One second after each reading, the sixth included.
    for (size_t k = 2; k < 8; ++k)
        EXPECT_GE(gap_ms(ops[k - 1], ops[k]), 950) << k;
}

// TooFast steps by one second up to 13, then by two to 15 and 17, and must fail. MinuteRollOver
// goes from 59 to 00 with the minute still 18 and must pass, so the wrap counts as one second.
INSTANTIATE_TEST_SUITE_P(
    , PtHwRtc,
    ::testing::Values(rtc_case{"Pass", "rtc_step",
                               "2014-02-01 08:05:09\n2014-02-01 08:05:10\n2014-02-01 08:05:11\n"
                               "2014-02-01 08:05:12\n2014-02-01 08:05:13\n2014-02-01 08:05:14\n",
                               "rtc测试成功\n"},
                      rtc_case{"TooFast", "rtc_too_fast",
                               "2014-06-13 13:18:10\n2014-06-13 13:18:11\n2014-06-13 13:18:12\n"
                               "2014-06-13 13:18:13\n2014-06-13 13:18:15\n2014-06-13 13:18:17\n",
                               "RTC测试失败\n"},
                      rtc_case{"MinuteRollOver", "rtc_rollover",
                               "2014-06-13 13:18:57\n2014-06-13 13:18:58\n2014-06-13 13:18:59\n"
                               "2014-06-13 13:18:00\n2014-06-13 13:18:01\n2014-06-13 13:18:02\n",
                               "rtc测试成功\n"},
                      rtc_case{"StoppedClock", "rtc_stopped",
                               "2014-06-13 13:18:18\n2014-06-13 13:18:18\n2014-06-13 13:18:18\n"
                               "2014-06-13 13:18:18\n2014-06-13 13:18:18\n2014-06-13 13:18:18\n",
                               "RTC测试失败\n"}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(PtHw, RtcThirdReadingFails)
{
    pt_result r = run(scenario("rtc_read3_fails"), {"4"});
    EXPECT_KEY_OUTPUT(r, 0, START + "2014-06-13 13:18:18\n2014-06-13 13:18:19\nRTC读取失败\n");
    auto ops = on_path(r.calls, "/dev/rtc");
    // Open, three readings, close: the error at index 3 ends the readings without a verdict, yet
    // the device is still closed.
    ASSERT_EQ(ops.size(), 5u) << summary(r.calls);
    EXPECT_EQ(ops[3].result, "-1 EIO");
    EXPECT_EQ(ops[4].call, "close");
}

TEST_F(PtHw, RtcDeviceMissing)
{
    pt_result r = run(scenario("no_rtc"), {"4"});
    EXPECT_KEY_OUTPUT(r, 0, START + "打开RTC设备失败\n");
}
