// Key n: the board parameter report, and key 0 against keys 1, 3, 4 and d.
#include "key_outputs.h"
#include "system.h"

// The arguments follow the order of the printed lines, so report(5, 1, 0, 0, 1, 0) means type 5,
// infrared and audio at 1, and lens, wifi and local output at 0.
static std::string report(int type, int ir, int lens, int wifi, int audio, int local)
{
    auto n = [](int v) { return std::to_string(v); };
    return "<PT> DBG:设备前端类型=" + n(type) +
           "\n<PT> DBG:设备是否支持红外(1:支持、0:不支持)=" + n(ir) +
           "\n<PT> DBG:设备是否支持电动镜头类型=" + n(lens) +
           "\n<PT> DBG:设备是否wifi(1:支持、0:不支持)=" + n(wifi) +
           "\n<PT> DBG:设备是否支持音频(1:支持、0:不支持)=" + n(audio) +
           "\n<PT> DBG:设备是否支持本地输出(1:支持、0:不支持)=" + n(local) + "\n";
}

TEST_F(PtHw, DeviceInfoDefaultBoard)
{
    // The empty scenario leaves the board at its defaults, so the expected numbers are the
    // simulated board's own default record.
    pt_result r = run("", {"n"});
    EXPECT_KEY_OUTPUT(r, 0, report(5, 1, 0, 0, 1, 0));
    EXPECT_EQ(pexio_ops(r.calls), "open\nGET_BOOT_PARMS = 0\nclose\n");
}

// Videoin codes on the left, the printed type (-1: invalid) on the right. The flags differ from
// each other so that a swapped field shows.
struct videoin_case {
    int code;
    int printed;
};

// Joining the fixture with a parameter gives each code its own test, and so its own run of pt.
class PtHwVideoin : public PtHw, public ::testing::WithParamInterface<videoin_case>
{
};

TEST_P(PtHwVideoin, TranslatedOrRejected)
{
    const videoin_case &c = GetParam();
    // The scenario lines override the default record; the flags are deliberately outside 0 and 1,
    // which shows that pt prints the stored number and does not reduce it to yes or no.
    pt_result r =
        run("videoinType " + std::to_string(c.code) +
                "\nirSupport 3\nlensType 4\nwifiSupport 2\naudioSupport 5\nlocalOutput 6\n",
            {"n"});
    std::string expected;
    // A rejected code adds an error line in front but does not stop the report, which then shows
    // type 0. Code 3 gives the error naming videoinType=3, then report(0, 3, 4, 2, 5, 6); code 7
    // gives only report(10, 3, 4, 2, 5, 6).
    if (c.printed < 0)
        expected = "<PT> ERR:加密信息中前端类型设置非法,确认正确与否 boot_parms.videoinType=" +
                   std::to_string(c.code) + ".\n";
    expected += report(c.printed < 0 ? 0 : c.printed, 3, 4, 2, 5, 6);
    EXPECT_KEY_OUTPUT(r, 0, expected);
}

// Codes 0, 1, 2, 7, 8 and 12 are translated to another number, while 13, 16 to 20 and 22 print as
// themselves. The rejected codes sit in the gaps between these and above them. The last argument
// names a test after its code, as in code12, so a code listed twice would give a duplicate test
// name.
INSTANTIATE_TEST_SUITE_P(
    , PtHwVideoin,
    ::testing::Values(videoin_case{0, 5}, videoin_case{1, 8}, videoin_case{2, 9},
                      videoin_case{7, 10}, videoin_case{8, 11}, videoin_case{12, 14},
                      videoin_case{13, 13}, videoin_case{16, 16}, videoin_case{17, 17},
                      videoin_case{18, 18}, videoin_case{19, 19}, videoin_case{20, 20},
                      videoin_case{22, 22}, videoin_case{3, -1}, videoin_case{6, -1},
                      videoin_case{9, -1}, videoin_case{11, -1}, videoin_case{14, -1},
                      videoin_case{15, -1}, videoin_case{21, -1}, videoin_case{23, -1},
                      videoin_case{255, -1}),
    [](const auto &tp) { return "code" + std::to_string(tp.param.code); });

TEST_F(PtHw, DeviceInfoWithoutDriver)
{
    const scenario_key &c = kNoDriverInfo;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    EXPECT_EQ(r.err, c.err);
    // The literal holds this key to an empty standard error even if the shared table entry is
    // changed.
    EXPECT_EQ(r.err, "");
}

TEST_F(PtHw, DeviceInfoRecordUnreadable)
{
    pt_result r = run(scenario("boot_parms_fail"), {"n"});
    EXPECT_KEY_OUTPUT(r, 0, "<PT> ERR:ioctl error errno=5 \n");
    // The handle must be closed on the failure path too. The errno=5 in the printed line is the
    // EIO seen here.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGET_BOOT_PARMS = -1 EIO\nclose\n");
}

TEST_F(PtHw, Key0EqualsKeys1_3_4_dInARow)
{
    pt_setup setup = hw_setup();
    setup.timeout_ms = 200000;
    pt_result r = run(scenario("all_keys"), {"0", "1", "3", "4", "d"}, setup);
    ASSERT_EQ(r.key_output.size(), 5u);
    std::string one_by_one;
    for (int k = 1; k <= 4; ++k)
        one_by_one += r.key_output[k];
    // Speeds are measured and differ from run to run, so both sides are masked before comparing.
    // The size check above must come first, because the loop indexes entries 1 to 4.
    EXPECT_EQ(show(mask_speeds(r.key_output[0])), show(mask_speeds(one_by_one)));
    // Each part did its work: pass verdicts and an error-free card.
    for (const char *line : {"!!!报警输入1,报警输出1测试全部成功!!!\n", "!!!485测试全部成功!!!\n",
                             "rtc测试成功\n", "错误数据0(8bit)\n"})
        EXPECT_NE(r.key_output[0].find(gbk_tty(line)), std::string::npos) << line;
    // The count spans the whole run, so it takes in key 0 and the separately pressed keys
    // together.
    EXPECT_EQ(calls_of(r.calls, "handover").size(), 4u);
    // Key 0 never runs key 2's pair 2, the IR-cut, reset pin or report tests.
    for (const char *pin : {"29", "31", "32", "36", "82", "83"})
        for (const auto &c : calls_of(r.calls, "ioctl"))
            EXPECT_NE(c.field("pin"), pin) << summary({c});
    EXPECT_TRUE(calls_of(r.calls, "ioctl", "ICR_DAY").empty());
}

TEST_F(PtHw, Key0OnABoardWithoutDriver)
{
    pt_setup setup = hw_setup();
    setup.timeout_ms = 120000;
    pt_result r = run(scenario("no_pexio") + "rtc step 1\n", {"0"}, setup);
    ASSERT_EQ(r.key_output.size(), 1u);
    // One line only: the alarm part reports the missing driver on standard error, while the SD
    // part reports it on standard output.
    EXPECT_EQ(r.err, "Open /dev/pexio: No such file or directory\n");
    const std::string &out = r.key_output[0];
    // RS-485 and RTC run in full; the SD test ends at its own open failure line.
    EXPECT_EQ(out.find(gbk_tty("485设备打开成功.\n")), 0u) << show(out);
    EXPECT_NE(out.find(gbk_tty("!!!485测试全部成功!!!\n")), std::string::npos);
    EXPECT_NE(out.find(gbk_tty("rtc测试成功\n")), std::string::npos);
    std::string sd = gbk_tty("rtc测试成功\n<PT> ERR:打开设备/dev/pexio失败\n");
    // The min keeps the start offset from wrapping below zero when the output is shorter than the
    // expected ending; the comparison then fails normally and substr does not throw.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), sd.size())), sd) << show(out);
}
