// The station's reading of pt: formats matched against lines, GBK shown as UTF-8, and each
// test's verdict from the lines pt prints, as GBK bytes (converted here from UTF-8).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "judge.h"
#include "match.h"
#include "pty_session.h"
#include "station_texts.h"

// "raw:" lines are bytes as they are (noise on the line); the others UTF-8 to convert.
static std::string gbk(const std::string &utf8)
{
    // The prefix is four characters, so "raw:20\xb2" gives three bytes: '2', '0' and 0xB2. They
    // skip to_gbk because a lone lead byte like that is not valid UTF-8 and could not be written
    // as a normal row.
    if (utf8.rfind("raw:", 0) == 0) return utf8.substr(4);
    bool ok = false;
    std::string out = to_gbk(utf8, &ok);
    // A text that does not convert marks the test as failed but does not stop it, so the caller
    // still gets a string back. The UTF-8 text is printed to show which table entry is at fault.
    EXPECT_TRUE(ok) << utf8;
    return out;
}

// One row of the format table: a format, a line, and what both matchers should say about the pair.
struct match_case {
    const char *format;
    const char *line;
    bool whole;  // expected of match_line
    bool at_end; // expected of match_line_end
    // The numbers expected from the conversions, in format order, looked at only when whole is
    // true. A %f gives its whole part, so 1884.30 is 1884, and the %s row expects 11 from
    // /dev/mmc011.
    std::vector<long> caps;
};

TEST(StationMatch, FormatsAgainstLines)
{
    // The formats keep their newlines while the lines have none, so a row such as
    // "\n磁盘写入速度:%4.2f(M/S)\n" also checks that the matcher disregards newlines at both ends of a
    // format. Field widths are minimums, as in printf: %04d accepts 12014 but refuses 2014 written
    // with a one-digit month under %02d.
    const match_case cases[] = {
        {"报警输入%u,报警输出%u测试成功.\n", "报警输入1,报警输出1测试成功.", true, true, {1, 1}},
        {"报警输入%u,报警输出%u测试成功.\n", "报警输入1,报警输出1测试成功.x", false, false, {}},
        {"报警输入%u,报警输出%u测试成功.\n", "报警输入,报警输出1测试成功.", false, false, {}},
        {"测试总计:错误次数%d\n", "测试总计:错误次数-3", true, true, {-3}},
        {"%04d-%02d-%02d %02d:%02d:%02d\n",
         "2014-02-01 08:05:09",
         true,
         true,
         {2014, 2, 1, 8, 5, 9}},
        {"%04d-%02d-%02d %02d:%02d:%02d\n", "2014-02-01 08:05", false, false, {}},
        {"\n磁盘写入速度:%4.2f(M/S)\n", "磁盘写入速度:1884.30(M/S)", true, true, {1884}},
        {"\n磁盘写入速度:%4.2f(M/S)\n", "磁盘写入速度:10.00(M/S)", true, true, {10}},
        {"\n磁盘写入速度:%4.2f(M/S)\n", "磁盘写入速度:(M/S)", false, false, {}},
        {"SD[%s]测试完毕.\n\n", "SD[/dev/mmc011]测试完毕.", true, true, {11}},
        {"SD盘完成%d(M)读写数据测试,错误数据%d(8bit)\n\n",
         "SD盘完成10(M)读写数据测试,错误数据1044480(8bit)",
         true,
         true,
         {10, 1044480}},
        // A command's output without its line end before pt's own line.
        {"485设备打开成功.", "connect failre errno=111485设备打开成功.", false, true, {}},
        {"<PT> ERR:sd_test_rw:no memory for the %zu-byte buffer, test not run\n",
         "<PT> ERR:sd_test_rw:no memory for the 1048576-byte buffer, test not run",
         true,
         true,
         {1048576}},
        {"100%% done", "100% done", true, true, {}},
        // Only what printf prints: no padding or leading zero it would not write, the
        // precision's digits exactly.
        {"报警输入%u,报警输出%u测试成功.\n", "报警输入01,报警输出1测试成功.", false, false, {}},
        {"报警输入%u,报警输出%u测试成功.\n", "报警输入 1,报警输出1测试成功.", false, false, {}},
        {"%04d-%02d-%02d %02d:%02d:%02d\n", "2014-2-01 08:05:09", false, false, {}},
        {"%04d-%02d-%02d %02d:%02d:%02d\n",
         "12014-02-01 08:05:09",
         true,
         true,
         {12014, 2, 1, 8, 5, 9}},
        {"\n磁盘写入速度:%4.2f(M/S)\n", "磁盘写入速度:84.3(M/S)", false, false, {}},
        {"\n磁盘写入速度:%4.2f(M/S)\n", "磁盘写入速度:84.301(M/S)", false, false, {}},
        {"测试总计:错误次数%d\n", "测试总计:错误次数-0", false, false, {}},
    };
    for (const match_case &c : cases) {
        // Both sides are converted, so the comparison runs on GBK bytes, which is how pt's lines
        // reach the judge in the tests below.
        std::string format = gbk(c.format), line = gbk(c.line);
        // Cleared for every row, so a count or value from the row before cannot make this one look
        // right.
        match_caps caps = {};
        EXPECT_EQ(match_line(format.c_str(), line, &caps), c.whole) << c.format << " / " << c.line;
        if (c.whole) {
            // The count is asserted before values are indexed, because value[i] beyond the count
            // means nothing. A mismatch leaves the whole test, and the rows after it are not
            // tried.
            ASSERT_EQ(caps.count, static_cast<int>(c.caps.size())) << c.line;
            for (size_t i = 0; i < c.caps.size(); ++i)
                EXPECT_EQ(caps.value[i], c.caps[i]) << c.line << " capture " << i;
        }
        // The two captures outputs are passed as null, since only the yes or no is wanted here.
        // The answers differ in a single row: in "errno=111485设备打开成功." the command's 111 runs
        // straight into pt's 485, so the whole line does not match but its end does.
        EXPECT_EQ(match_line_end(format.c_str(), line, nullptr, nullptr), c.at_end)
            << c.format << " / " << c.line;
    }
}

TEST(StationMatch, GbkShownAsUtf8WithNoiseCounted)
{
    // The counter is passed to three conversions without being reset, so the last check sees their
    // sum.
    size_t noise = 0;
    EXPECT_EQ(gbk_to_utf8(gbk("rtc测试成功"), &noise), "rtc测试成功");
    EXPECT_EQ(noise, 0u);
    // Half a character at the end, a control byte, a byte GBK never starts with.
    std::string half = gbk("测试");
    // The two characters are four bytes in GBK. Dropping the last leaves the lead byte 0xCA of the
    // second character without its partner.
    half.pop_back();
    // A byte that cannot be shown becomes four visible characters, a backslash, an x and two
    // upper-case hex digits, while the complete character before it is still converted.
    EXPECT_EQ(gbk_to_utf8(half, &noise), "测\\xCA");
    EXPECT_EQ(gbk_to_utf8(std::string("a\x1b[0mb\x80\xff"), &noise), "a\\x1B[0mb\\x80\\xFF");
    // One byte from the half character plus three from the second string (0x1B, 0x80 and 0xFF)
    // make 4. The "[0m" after the escape byte is plain ASCII and is not counted.
    EXPECT_EQ(noise, 4u);
}

// The lines of each test as pt prints them (UTF-8 here).
static std::vector<std::string> times(int n, const std::string &line)
{
    // n must not be negative: the cast would turn -1 into an enormous count.
    return std::vector<std::string>(static_cast<size_t>(n), line);
}
// Joins lists in the order given, keeping repeats and empty lines. Taking an initializer list lets
// a case mix named lists, times() and lines written in braces in one call.
static std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Five cycle lines and then the closing block. The judge counts the cycle lines as well as reading
// the verdict: with four of them and the same verdict, the row further down expects an error.
static const std::vector<std::string> ALARM1_GOOD =
    cat({times(5, "报警输入1,报警输出1测试成功."),
         {"", "================报警输入1,报警输出1测试结束================",
          "!!!报警输入1,报警输出1测试全部成功!!!"}});
// The hand-over commands' output stands before its first line and after its last.
static const std::vector<std::string> RS485_GOOD =
    cat({{"connect failre errno=111485设备打开成功.", "==============485测试开始=============="},
         times(5, "RS485发送成功...."),
         {"==============485测试完毕==============", "测试总计:错误次数0", "!!!485测试全部成功!!!",
          "connect failre errno=111"}});
// Six readings one second apart, from 13:18:18 to 13:18:23, then the verdict. A run with the
// verdict but only one reading is expected to be reported as "1 of 6 lines".
static const std::vector<std::string> RTC_GOOD =
    cat({{"", "############RTC测试开始##############"},
         {"2014-06-13 13:18:18", "2014-06-13 13:18:19", "2014-06-13 13:18:20",
          "2014-06-13 13:18:21", "2014-06-13 13:18:22", "2014-06-13 13:18:23"},
         {"rtc测试成功"}});
// The start line has to stay first: the case with a wrong card name replaces it by copying from
// begin() + 1. The rows of ten # are counted too, as the case that shortens the first one to five
// expects an error.
static const std::vector<std::string> SD_GOOD = {"SD[/dev/mmc01]测试开始.",
                                                 "磁盘分区大小:7.43(G)",
                                                 "磁盘剩余空间:7.25(G)",
                                                 "##########",
                                                 "磁盘写入速度:84.30(M/S)",
                                                 "##########",
                                                 "磁盘读取速度:97.81(M/S)",
                                                 "",
                                                 "SD盘完成10(M)读写数据测试,错误数据0(8bit)",
                                                 "",
                                                 "SD[/dev/mmc01]测试完毕.",
                                                 ""};

// One run of a key. The expected outcomes stand in the plan's order, one for each test the key
// starts, so key '0' needs four and a single-test key needs one.
struct judge_case {
    const char *name;
    char key;
    std::vector<std::string> lines;
    std::vector<outcome> expect;
    const char *message; // a part of the first non-passing test's message
    // Last and with a default, so that only rows for a trigger board have to name it.
    alarm_form form = alarm_form::loop;
};

// Rows expecting fail hold a line in which pt itself reports trouble; rows expecting error have a
// line missing, damaged or out of place. The first kind wins when both apply: "RS485设备不存在" alone
// is a fail although the start, send and end lines are absent too. A new row should keep to that
// distinction.
static std::vector<judge_case> judge_cases()
{
    return {
        {"alarm loop passes", '1', ALARM1_GOOD, {outcome::pass}, ""},
        {"alarm input stuck at 1",
         '1',
         cat({times(5, "报警输入1,报警输出1测试失败,alarm_in.value:1."),
              {"", "================报警输入1,报警输出1测试结束================",
               "!!!报警输入1,报警输出1测试成功-0-次，失败-5-次!!!"}}),
         {outcome::fail},
         "报警输入1,报警输出1测试失败,alarm_in.value:1."},
        {"alarm: a cycle line lost on the way is no pass",
         '1',
         cat({times(4, "报警输入1,报警输出1测试成功."),
              {"================报警输入1,报警输出1测试结束================",
               "!!!报警输入1,报警输出1测试全部成功!!!"}}),
         {outcome::error},
         "4 of 5 lines \"报警输入%u,报警输出%u测试成功.\" with 1"},
        {"alarm: the released half's write refused",
         '1',
         cat({times(4, "报警输入1,报警输出1测试成功."),
              {"<PT> DBG:set gpio 30 failure!", "设置报警输出1为非触发状态失败.", "",
               "================报警输入1,报警输出1测试结束================",
               "!!!报警输入1,报警输出1测试成功-4-次，失败-1-次!!!"}}),
         {outcome::fail},
         "<PT> DBG:set gpio 30 failure!; 设置报警输出1为非触发状态失败."},
        {"alarm input stuck at 0",
         '1',
         cat({times(5, "报警输入1,报警输出1测试失败,alarm_in.value :0."),
              {"", "================报警输入1,报警输出1测试结束================",
               "!!!报警输入1,报警输出1测试成功-0-次，失败-5-次!!!"}}),
         {outcome::fail},
         "alarm_in.value :0."},
        {"alarm trigger form passes on its verdict alone",
         '1',
         {"!!!报警输入1,报警输出1测试全部成功!!!"},
         {outcome::pass},
         "",
         alarm_form::trigger},
        {"alarm: the verdict alone is no pass of the loop form",
         '1',
         {"!!!报警输入1,报警输出1测试全部成功!!!"},
         {outcome::error},
         "0 of 5 lines"},
        {"alarm: loop lines from a board given as trigger form",
         '1',
         ALARM1_GOOD,
         {outcome::error},
         "a line of the loop form",
         alarm_form::trigger},
        {"alarm trigger form gave up",
         '1',
         {"!!!报警输入1,报警输出1失败!!!"},
         {outcome::fail},
         "!!!报警输入1,报警输出1失败!!!",
         alarm_form::trigger},
        {"alarm without the driver",
         '1',
         {"Open /dev/pexio: No such file or directory"},
         {outcome::fail},
         "Open /dev/pexio: No such file or directory"},
        {"alarm: a driver call refused",
         '1',
         {"<PT> DBG:set gpio pin 28 's direction to input failure!",
          "<PT> ERR:set alarm_in gpio[28] direction input failure!", "报警输入和输出1测试失败!"},
         {outcome::fail},
         "<PT> DBG:set gpio pin 28"},
        {"two pairs pass",
         '2',
         cat({ALARM1_GOOD,
              times(5, "报警输入2,报警输出2测试成功."),
              {"", "================报警输入2,报警输出2测试结束================",
               "!!!报警输入2,报警输出2测试全部成功!!!"}}),
         {outcome::pass},
         ""},
        {"two pairs: pair 2 never reported", '2', ALARM1_GOOD, {outcome::error}, "with 2"},
        {"rs485 passes behind the hand-over command's output",
         '3',
         RS485_GOOD,
         {outcome::pass},
         ""},
        {"rs485 first send fails",
         '3',
         cat({{"485设备打开成功.", "==============485测试开始==============", "RS485发送失败..."},
              times(4, "RS485发送成功...."),
              {"==============485测试完毕==============", "测试总计:错误次数1"}}),
         {outcome::fail},
         "RS485发送失败...; 测试总计:错误次数1"},
        {"rs485 port missing", '3', {"RS485设备不存在"}, {outcome::fail}, "RS485设备不存在"},
        {"rtc passes", '4', RTC_GOOD, {outcome::pass}, ""},
        {"rtc stopped",
         '4',
         cat({times(6, "2014-06-13 13:18:18"), {"RTC测试失败"}}),
         {outcome::fail},
         "RTC测试失败"},
        {"rtc third read fails",
         '4',
         {"", "############RTC测试开始##############", "2014-06-13 13:18:18", "2014-06-13 13:18:19",
          "RTC读取失败"},
         {outcome::fail},
         "RTC读取失败"},
        {"rtc: half a character on the line",
         '4',
         cat({{std::string("raw:20\xb2")}, RTC_GOOD}),
         {outcome::error},
         "line noise: 1 bytes"},
        {"rtc: pass without all six readings",
         '4',
         {"############RTC测试开始##############", "2014-06-13 13:18:18", "rtc测试成功"},
         {outcome::error},
         "1 of 6 lines"},
        {"bullet left: the driver took it", '6', {"ICR向左切换开始."}, {outcome::pass}, ""},
        {"bullet left: the driver refused",
         '6',
         {"ICR向左切换开始.", "<PT> DBG:day ICR failed!",
          "<PT> ERR:day_icr step number 10 failure!"},
         {outcome::fail},
         "<PT> DBG:day ICR failed!"},
        {"dome both",
         '8',
         {"ICR向左切换开始.", "ICR向左切换完毕.", "ICR向右切换开始.", "ICR向右切换完毕."},
         {outcome::pass},
         ""},
        {"dome left: a pulse write refused",
         '9',
         {"ICR向左切换开始.", "<PT> DBG:set gpio 82 failure!", "ICR向左切换完毕."},
         {outcome::fail},
         "<PT> DBG:set gpio 82 failure!"},
        {"front reset passes",
         'b',
         cat({{"", "================前端芯片复位引脚测试开始================", ""},
              times(10, "前端芯片复位引脚测试成功，读取front_data.value = 1"),
              {"",
               "================前端芯片复位引脚测试结束================", "!!!测试完全成功!!!"}}),
         {outcome::pass},
         ""},
        {"front reset stuck low",
         'b',
         {"================前端芯片复位引脚测试开始================",
          "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = 0",
          "前端芯片复位引脚测试成功，读取front_data.value = 0",
          "================前端芯片复位引脚测试结束================", "总计:成功次数=0,失败次数=5"},
         {outcome::fail},
         "应该为高电平"},
        {"restore pin cannot be an input",
         'c',
         {"", "=================恢复设备缺省参数引脚测试开始=================", "",
          "初始化恢复设备缺省参数引脚测试失败(PEXIO_GPIO_DIR ERR)"},
         {outcome::fail},
         "初始化恢复设备缺省参数引脚测试失败(PEXIO_GPIO_DIR ERR)"},
        {"restore pin passes",
         'c',
         cat({{"=================恢复设备缺省参数引脚测试开始================="},
              times(5, "恢复设备缺省参数引脚测试成功.Read value = 1"),
              {"=================恢复设备缺省参数引脚测试结束=================",
               "!!!测试完全成功!!!"}}),
         {outcome::pass},
         ""},
        {"sd passes", 'd', SD_GOOD, {outcome::pass}, ""},
        {"sd: a name pt never gives a card",
         'd',
         cat({{"SD[RTC测试失败]测试开始."}, {SD_GOOD.begin() + 1, SD_GOOD.end()}}),
         {outcome::error},
         "a value pt does not print"},
        {"rtc: a reading that is no date",
         '4',
         cat({{"############RTC测试开始##############", "2014-13-13 13:18:18"},
              times(5, "2014-06-13 13:18:19"),
              {"rtc测试成功"}}),
         {outcome::error},
         "2014-13-13 13:18:18"},
        {"rs485: a hand-over reply that is not the commands' ASCII",
         '3',
         cat({{"成功"}, RS485_GOOD}),
         {outcome::error},
         "not the hand-over commands' output"},
        {"rs485: a failure of pt among the hand-over output",
         '3',
         cat({RS485_GOOD, {"<PT> ERR:ioctl error errno=5 "}}),
         {outcome::fail},
         "ioctl error"},
        {"sd lost its last chunk",
         'd',
         {"SD[/dev/mmc01]测试开始.", "磁盘分区大小:7.43(G)", "磁盘剩余空间:7.25(G)", "##########",
          "磁盘写入速度:84.30(M/S)", "##########", "磁盘读取速度:97.81(M/S)",
          "SD盘完成10(M)读写数据测试,错误数据1044480(8bit)", "SD[/dev/mmc01]测试完毕."},
         {outcome::fail},
         "错误数据1044480"},
        {"sd: marks missing",
         'd',
         {"SD[/dev/mmc01]测试开始.", "磁盘分区大小:7.43(G)", "磁盘剩余空间:7.25(G)", "#####",
          "磁盘写入速度:84.30(M/S)", "##########", "磁盘读取速度:97.81(M/S)",
          "SD盘完成10(M)读写数据测试,错误数据0(8bit)", "SD[/dev/mmc01]测试完毕."},
         {outcome::error},
         "0 of 1 lines \"#\" with 10"},
        {"sd card missing",
         'd',
         {"SD[/dev/mmc01]测试开始.", "挂载SD盘失败", "SD[/dev/mmc011]测试完毕."},
         {outcome::fail},
         "挂载SD盘失败"},
        {"sd node missing",
         'd',
         {"没有发现USB[/dev/mmc01]"},
         {outcome::fail},
         "没有发现USB[/dev/mmc01]"},
        {"device info",
         'n',
         {"<PT> DBG:设备前端类型=5", "<PT> DBG:设备是否支持红外(1:支持、0:不支持)=1",
          "<PT> DBG:设备是否支持电动镜头类型=0", "<PT> DBG:设备是否wifi(1:支持、0:不支持)=0",
          "<PT> DBG:设备是否支持音频(1:支持、0:不支持)=1",
          "<PT> DBG:设备是否支持本地输出(1:支持、0:不支持)=0"},
         {outcome::pass},
         ""},
        {"device info: front-end type not in the table",
         'n',
         {"<PT> ERR:加密信息中前端类型设置非法,确认正确与否 boot_parms.videoinType=21.",
          "<PT> DBG:设备前端类型=0", "<PT> DBG:设备是否支持红外(1:支持、0:不支持)=1",
          "<PT> DBG:设备是否支持电动镜头类型=0", "<PT> DBG:设备是否wifi(1:支持、0:不支持)=0",
          "<PT> DBG:设备是否支持音频(1:支持、0:不支持)=1",
          "<PT> DBG:设备是否支持本地输出(1:支持、0:不支持)=0"},
         {outcome::fail},
         "videoinType=21"},
        {"key 0 on a good board",
         '0',
         cat({ALARM1_GOOD, RS485_GOOD, RTC_GOOD, SD_GOOD}),
         {outcome::pass, outcome::pass, outcome::pass, outcome::pass},
         ""},
        {"key 0 without the driver, port and card node",
         '0',
         cat({{"Open /dev/pexio: No such file or directory", "RS485设备不存在"},
              RTC_GOOD,
              {"<PT> ERR:打开设备/dev/pexio失败"}}),
         {outcome::fail, outcome::fail, outcome::pass, outcome::fail},
         "Open /dev/pexio"},
        {"key 0: rs485 cut short by the rtc's start",
         '0',
         cat({ALARM1_GOOD, {"485设备打开成功.", "RS485发送成功...."}, RTC_GOOD, SD_GOOD}),
         {outcome::pass, outcome::error, outcome::pass, outcome::pass},
         "no verdict from pt: saw 0 of 1 lines"},
        {"key 0: back at the menu after the alarm",
         '0',
         ALARM1_GOOD,
         {outcome::pass, outcome::error, outcome::error, outcome::error},
         "pt went back to its menu before this test ran"},
    };
}

// A key's lines fed to the judge, one a second from 4 s after the echo (after the trigger
// form's pulses), then the prompt.
static void run_lines(char key, const std::vector<std::string> &lines, alarm_form form,
                      part_state states[PLAN_MAX])
{
    const key_plan *plan = plan_for_key(key);
    // An ASSERT here returns from this helper only and the caller carries on, so check_case looks
    // the plan up and asserts it itself before it calls.
    ASSERT_NE(plan, nullptr);
    // plan_begin takes pointers, so results land in the caller's states and can be read after run
    // is gone. Every slot is filled, even when the key's plan has fewer tests than PLAN_MAX.
    part_state *parts[PLAN_MAX];
    for (int i = 0; i < PLAN_MAX; ++i)
        parts[i] = &states[i];
    plan_run run;
    plan_begin(&run, plan, parts, 0, form);
    // The clock is advanced before each line is handed over, so the first line comes at
    // ALARM_PULSES + 1. With three lines the last is at ALARM_PULSES + 3 and the prompt at
    // ALARM_PULSES + 4.
    double t = ALARM_PULSES;
    for (const std::string &l : lines)
        plan_line(&run, gbk(l), t += 1);
    // The prompt closes the run and settles tests that are still open. Without it the key '0' row
    // that ends after the alarm would have no outcome for its other three tests.
    plan_prompt(&run, t + 1);
}

// Kept apart from the loop that calls it: a failed ASSERT ends this case alone and the following
// cases still run.
static void check_case(const judge_case &c)
{
    SCOPED_TRACE(c.name);
    const key_plan *plan = plan_for_key(c.key);
    ASSERT_NE(plan, nullptr);
    // Guards the indexing of c.expect below, and catches a row whose list does not fit the key's
    // plan.
    ASSERT_EQ(static_cast<size_t>(plan->count), c.expect.size());
    // New states for each case, so nothing recorded for one row carries over to the next.
    part_state states[PLAN_MAX];
    run_lines(c.key, c.lines, c.form, states);
    std::string first_message;
    for (int i = 0; i < plan->count; ++i) {
        // Outcomes are compared by name so that a failure prints words, and the std::string makes
        // it a comparison of text rather than of pointers.
        EXPECT_EQ(std::string(outcome_name(states[i].result)), outcome_name(c.expect[i]))
            << "test " << i << ": " << states[i].message;
        // Only the earliest non-passing test supplies the text. In the key '0' row without the
        // driver, three tests fail and the alarm's message is the one checked.
        if (states[i].result != outcome::pass && first_message.empty())
            first_message = states[i].message;
    }
    // When everything passes first_message stays empty, and an empty c.message is found in it at
    // position 0. A row that gives a message but has no failing test would not be found, and so
    // fails here.
    EXPECT_NE(first_message.find(c.message), std::string::npos) << first_message;
}

TEST(StationJudge, VerdictsFromPtsLines)
{
    // The list is returned by value and the loop keeps it alive to its end, so the references to
    // its rows stay valid.
    for (const judge_case &c : judge_cases())
        check_case(c);
}

// Only pt's prompt back ends a test without an end line; a timeout or a dropped line is an
// error whatever was seen before.
TEST(StationJudge, CutShortIsAnErrorEvenAfterFailures)
{
    const key_plan *plan = plan_for_key('1');
    part_state st;
    // Key '1' starts a single test, so one pointer is enough. A key with more tests, such as '0',
    // would need a longer array.
    part_state *parts[1] = {&st};
    plan_run run;
    plan_begin(&run, plan, parts, 0, alarm_form::loop);
    plan_line(&run, gbk("报警输入1,报警输出1测试失败,alarm_in.value:1."), 1);
    // Settles the test directly with a reason, in place of the prompt. The "15 s" is only text
    // handed through to the message and is not worked out from the times 1 and 9.
    part_judge(&st, 9, "no verdict within 15 s");
    EXPECT_EQ(st.result, outcome::error);
    // The reason comes first and the failure line follows, converted back to UTF-8, so what pt had
    // reported is not lost although the outcome is an error.
    EXPECT_EQ(st.message,
              "no verdict within 15 s; failures seen before: 报警输入1,报警输出1测试失败,"
              "alarm_in.value:1.");
}

// Whatever a board prints, a test keeps a bounded record of it, and a flood is no pass.
TEST(StationJudge, AFloodOfLinesKeepsTheRecordBounded)
{
    // Four sorts of line, since they may be recorded in different lists: a failure verdict, a
    // valid reading, text that pt does not print, and a diagnostic of pt.
    for (const char *line :
         {"RTC测试失败", "2014-06-13 13:18:18", "hello", "<PT> DBG:get gpio 1 failure!"}) {
        SCOPED_TRACE(line);
        const key_plan *plan = plan_for_key('4');
        part_state st;
        part_state *parts[1] = {&st};
        plan_run run;
        plan_begin(&run, plan, parts, 0, alarm_form::loop);
        // The start line goes in first, so the flood falls inside a running test.
        plan_line(&run, gbk("############RTC测试开始##############"), 1);
        std::string l = gbk(line);
        // The count has to stay well above PART_LINES_MAX, or the size checks below would hold
        // without any limit being applied.
        for (int i = 0; i < 20000; ++i)
            plan_line(&run, l, 2);
        plan_prompt(&run, 3);
        // The four lists are checked one by one, because a limit on one of them says nothing about
        // the others.
        EXPECT_LE(st.lines.size(), PART_LINES_MAX);
        EXPECT_LE(st.hits.size(), PART_LINES_MAX);
        EXPECT_LE(st.failures.size(), PART_LINES_MAX);
        EXPECT_LE(st.unknown.size(), PART_LINES_MAX);
        // Only a pass is ruled out. The four lines need not share an outcome: a reported failure
        // and a surplus of readings are different kinds of trouble.
        EXPECT_NE(st.result, outcome::pass) << st.message;
    }
}

// A line cut at the station's longest line is an error of the running test.
TEST(StationJudge, ACutLineIsAnError)
{
    const key_plan *plan = plan_for_key('4');
    part_state st;
    part_state *parts[1] = {&st};
    plan_run run;
    plan_begin(&run, plan, parts, 0, alarm_form::loop);
    // Exactly LINE_MAX_BYTES characters, given through the call for cut lines and not through
    // plan_line. It comes before an otherwise complete RTC run, so it is the only thing that can
    // keep the test from passing.
    plan_long_line(&run, std::string(LINE_MAX_BYTES, '1'), 1);
    for (const char *l : {"############RTC测试开始##############", "2014-06-13 13:18:18",
                          "2014-06-13 13:18:19", "2014-06-13 13:18:20", "2014-06-13 13:18:21",
                          "2014-06-13 13:18:22", "2014-06-13 13:18:23", "rtc测试成功"})
        plan_line(&run, gbk(l), 2);
    plan_prompt(&run, 3);
    EXPECT_EQ(st.result, outcome::error);
    // The limit is spelled out here while the line above is built from LINE_MAX_BYTES, so changing
    // that constant means changing this text as well.
    EXPECT_NE(st.message.find("longer than 4096 bytes"), std::string::npos) << st.message;
}
