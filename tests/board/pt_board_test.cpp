// pt from the deployable tarball on the virtual board: the real kernel's RTC, UART, MMC, TCP
// and file system drivers, and /dev/pexio as the board's module. One boot per case.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "key_outputs.h"
#include "run.h"
#include "scenario.h"
#include "vboard.h"

namespace
{

// What the shell prints after pt: the module's request log and the state pt left behind.
const std::string kAfterPt = "pt; echo \"== pt $?\"; echo '== mounts'; grep -c ' /mnt ' "
                             "/proc/mounts; echo '== pexio'; cat /proc/pexio; echo '== end'";

// Key n on the default board (type 5, infrared and audio).
const std::string kGoodBoardInfo = "n\n"
                                   "<PT> DBG:设备前端类型=5\n"
                                   "<PT> DBG:设备是否支持红外(1:支持、0:不支持)=1\n"
                                   "<PT> DBG:设备是否支持电动镜头类型=0\n"
                                   "<PT> DBG:设备是否wifi(1:支持、0:不支持)=0\n"
                                   "<PT> DBG:设备是否支持音频(1:支持、0:不支持)=1\n"
                                   "<PT> DBG:设备是否支持本地输出(1:支持、0:不支持)=0\n\n";
const std::string kRs485Frame("\xa0\x00\x00\x04\x1b\x00\xaf\x10\xa0\x00\x00\x00\x0f\x00\xaf\x00",
                              16);

int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string repeat_line(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line + "\n";
    return s;
}

// Alarm pair n (1 or 2) passing all five rounds.
std::string alarm_pair_passes(int n)
{
    std::string pair = "报警输入" + std::to_string(n) + ",报警输出" + std::to_string(n);
    return repeat_line(pair + "测试成功.", 5) + "\n================" + pair +
           "测试结束================\n!!!" + pair + "测试全部成功!!!\n";
}

// Each of `lines` printed in `out`, in this order.
void expect_in_order(const std::string &out, const std::vector<const char *> &lines,
                     const std::string &what)
{
    std::string rest = out;
    for (const char *line : lines) {
        size_t at = rest.find(std::string(line) + "\n");
        EXPECT_NE(at, std::string::npos) << what << line << "\n" << out;
        if (at != std::string::npos) rest = rest.substr(at + 1);
    }
}

// A figure of a speed line ("磁盘写入速度:1.87(M/S)"), or -1.
double speed(const std::string &out, const std::string &label)
{
    std::vector<std::string> l = lines_with(out, label);
    if (l.size() != 1) return -1;
    return atof(l[0].c_str() + l[0].find(':') + 1);
}

// MiB/s of a 10 MiB dd between two uptime readings ("write 12.34 17.56").
double dd_speed(const std::string &section, const std::string &what)
{
    std::vector<std::string> l = lines_with(section, what + " ");
    double a = 0, b = 0;
    if (l.size() != 1 || sscanf(l[0].c_str() + what.size(), " %lf %lf", &a, &b) != 2 || b <= a)
        return -1;
    return 10.0 / (b - a);
}

} // namespace

// Keys without a long wait of their own, and the loops: every verdict a good board gives, and
// the requests as the kernel's driver received them.
TEST(PtOnTheBoard, GoodBoardKeysAndTheDriverRequests)
{
    SKIP_WITHOUT_BOARD();
    board_session b;
    ASSERT_TRUE(b.start({}, kAfterPt)) << b.problem;

    std::string n = b.key("n");
    EXPECT_EQ(n, kGoodBoardInfo);
    std::string pair1 = alarm_pair_passes(1), pair2 = alarm_pair_passes(2);
    EXPECT_EQ(b.key("1"), "1\n" + pair1 + "\n");
    EXPECT_EQ(b.key("2"), "2\n" + pair1 + pair2 + "\n");
    EXPECT_EQ(b.key("5"), "5\nICR向左切换开始.\nICR向右切换开始.\n\n");
    EXPECT_EQ(b.key("6"), "6\nICR向左切换开始.\n\n");
    EXPECT_EQ(b.key("7"), "7\nICR向右切换开始.\n\n");
    EXPECT_EQ(b.key("8"), "8\nICR向左切换开始.\nICR向左切换完毕.\nICR向右切换开始.\n"
                          "ICR向右切换完毕.\n\n");
    EXPECT_EQ(b.key("9"), "9\nICR向左切换开始.\nICR向左切换完毕.\n\n");
    EXPECT_EQ(b.key("a"), "a\nICR向右切换开始.\nICR向右切换完毕.\n\n");
    std::string front;
    for (int i = 0; i < 5; ++i)
        front += "前端芯片复位引脚测试成功，读取front_data.value = 1\n"
                 "前端芯片复位引脚测试成功，读取front_data.value = 0\n";
    EXPECT_EQ(b.key("b"), "b\n\n================前端芯片复位引脚测试开始================\n\n" +
                              front +
                              "\n================前端芯片复位引脚测试结束================\n"
                              "!!!测试完全成功!!!\n\n");
    // The restore line is pulled high while nobody presses the button.
    EXPECT_EQ(b.key("c"),
              "c\n\n=================恢复设备缺省参数引脚测试开始=================\n\n" +
                  repeat_line("恢复设备缺省参数引脚测试成功.Read value = 1", 5) +
                  "\n=================恢复设备缺省参数引脚测试结束=================\n"
                  "!!!测试完全成功!!!\n\n");
    std::string h = b.key("h");
    EXPECT_NE(h.find("\t[0] 测试所有外设\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\t[q] 退出测试\n"), std::string::npos) << h;
    int status = -1;
    std::string after = b.quit(&status);
    ASSERT_EQ(b.problem, "") << b.transcript();
    EXPECT_EQ(status, 0) << b.transcript();
    EXPECT_NE(after.find("== pt 0\n"), std::string::npos) << after;
    EXPECT_EQ(between(after, "== mounts", "== pexio"), "0\n");

    std::string log = between(after, "== pexio", "== end");
    // The step count arrives as the request's argument value, not as an address.
    EXPECT_EQ(count(log, "ICR_DAY steps=10 = 0 filter=day"), 2) << log;
    EXPECT_EQ(count(log, "ICR_NIGHT steps=10 = 0 filter=night"), 2) << log;
    // Dome pulses: high then low on 82, then on 83 (key 8), each write once.
    EXPECT_EQ(count(log, "GPIO_SET pin=82 value=1 = 0"), 2) << log;
    EXPECT_EQ(count(log, "GPIO_SET pin=83 value=0 = 0"), 2) << log;
    // The alarm outputs were made outputs (value 0) before they were driven.
    EXPECT_EQ(count(log, "GPIO_DIR_OUT pin=30 value=0 = 0"), 2) << log;
    EXPECT_EQ(count(log, "GPIO_DIR_OUT pin=31 value=0 = 0"), 1) << log;
    EXPECT_EQ(count(log, "GPIO_DIR pin=28 "), 2) << log;
    // Every open closed again; no request failed.
    EXPECT_EQ(count(log, " open\n"), count(log, " close\n")) << log;
    EXPECT_EQ(count(log, "-E"), 0) << log;
    EXPECT_EQ(lines_with(b.transcript(), "失败").size(), 0u);
}

// Key 0 (alarm pair 1, RS-485, RTC, SD) on the real drivers, then what the card moves by dd,
// then the card image read on the host after power-off.
TEST(PtOnTheBoard, KeyZeroOnTheRealDriversAndTheCardAfterPowerOff)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("board");
    std::string card = dir.file("card.img");
    std::string uart1 = dir.file("uart1.bin");
    ASSERT_TRUE(make_card("partitioned", card));
    board_session b;
    // What the card moves by dd, just before pt and again after it (so that a host whose
    // load changes meanwhile is seen), each write with a sync and each read from the card.
    const std::string dd =
        "mount -t vfat /dev/mmc011 /mnt; read a x </proc/uptime; dd if=/dev/zero of=/mnt/dd.bin"
        " bs=1048576 count=10 conv=fsync 2>/dev/null; read b x </proc/uptime;"
        " echo \"write $a $b\"; umount /mnt; mount -t vfat /dev/mmc011 /mnt;"
        " read a x </proc/uptime; dd if=/mnt/dd.bin of=/dev/null bs=1048576 2>/dev/null;"
        " read b x </proc/uptime; echo \"read $a $b\"; rm /mnt/dd.bin; umount /mnt; echo '== dd "
        "done';";
    const std::string script =
        "echo '== dd before'; " + dd +
        " pt; echo \"== pt $?\"; echo '== mounts'; grep -c ' /mnt ' /proc/mounts;"
        " echo '== camcore'; cat /tmp/camcore.log; echo '== dump'; od -An -tx1 -v "
        "/tmp/camcore.dump; echo '== dd after'; " +
        dd + " echo '== end'";
    ASSERT_TRUE(b.start({"--card", card, "--uart1", uart1}, script)) << b.problem;
    time_t host_now = time(nullptr);
    std::string out = b.key("0", 180);
    int status = -1;
    std::string after = b.quit(&status, 180);
    ASSERT_EQ(b.problem, "") << b.transcript();
    EXPECT_EQ(status, 0) << b.transcript();

    // Alarm pair 1 first, then RS-485 with camdiag's answers to the hand-over in between.
    std::string alarm = alarm_pair_passes(1);
    std::string rs485 = "rs485 released\n485设备打开成功.\n==============485测试开始=============="
                        "\n" +
                        repeat_line("RS485发送成功....", 5) +
                        "==============485测试完毕==============\n测试总计:错误次数0\n"
                        "!!!485测试全部成功!!!\nrs485 taken back\n";
    EXPECT_EQ(out.substr(0, 2 + alarm.size() + rs485.size()), "0\n" + alarm + rs485) << out;

    // The real PL031: six readings a second apart, near the host's clock.
    std::vector<std::string> dates = lines_with(out, "-");
    std::vector<int> secs;
    for (const std::string &l : dates) {
        struct tm tm = {};
        if (strptime(l.c_str(), "%Y-%m-%d %H:%M:%S", &tm) != nullptr && l.size() == 19) {
            secs.push_back(tm.tm_sec);
            if (secs.size() == 1) {
                EXPECT_LT(llabs(timegm(&tm) - host_now), 120) << l;
            }
        }
    }
    ASSERT_EQ(secs.size(), 6u) << out;
    int elapsed = secs[5] - secs[0];
    if (elapsed <= 0) elapsed += 60;
    EXPECT_TRUE(elapsed == 5 || elapsed == 6) << out;
    for (size_t i = 1; i < secs.size(); ++i)
        EXPECT_NE(secs[i], secs[i - 1]) << out;
    EXPECT_EQ(lines_with(out, "rtc测试成功").size(), 1u) << out;

    // SD: the whole card has no FAT, so the test mounts the retry name (the partition).
    EXPECT_NE(out.find("SD[/dev/mmc01]测试开始.\n磁盘分区大小:0.06(G)\n磁盘剩余空间:0.06(G)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SD盘完成10(M)读写数据测试,错误数据0(8bit)\n\nSD[/dev/mmc011]测试完毕.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(lines_with(out, "失败").size(), 0u) << out;
    EXPECT_EQ(between(after, "== mounts", "== camcore"), "0\n");

    // The RS-485 frames on the second UART, byte for byte.
    EXPECT_EQ(hex(read_file(uart1)),
              hex(kRs485Frame + kRs485Frame + kRs485Frame + kRs485Frame + kRs485Frame));
    // The hand-over reached sim/camcore in the guest as two argument requests.
    EXPECT_EQ(between(after, "== camcore", "== dump"),
              "camcore: listening on 127.0.0.1:7001\n"
              "camcore: #1 setSerial485Status code=112 count=2 len=17 args \"0\"\n"
              "camcore: #2 setSerial485Status code=112 count=2 len=17 args \"1\"\n");
    std::string dump = between(after, "== dump", "== dd after");
    std::erase(dump, '\n');
    EXPECT_EQ(dump, " 00 00 00 11 00 00 00 70 00 00 00 02 00 00 00 05 30 00 00 00 11 00 00 00 70"
                    " 00 00 00 02 00 00 00 05 31");

    // The speeds pt reports are the card's: within a factor of two of what dd measures.
    double pt_write = speed(out, "磁盘写入速度"), pt_read = speed(out, "磁盘读取速度");
    std::string before = between(b.transcript(), "== dd before", "== dd done");
    std::string later = between(after, "== dd after", "== dd done");
    double dd_write[2] = {dd_speed(before, "write"), dd_speed(later, "write")};
    double dd_read[2] = {dd_speed(before, "read"), dd_speed(later, "read")};
    for (double v : {dd_write[0], dd_write[1], dd_read[0], dd_read[1]})
        ASSERT_GT(v, 0) << before << later;
    printf("SD speeds, MiB/s: pt write %.2f read %.2f; dd before write %.2f read %.2f, after "
           "write %.2f read %.2f\n",
           pt_write, pt_read, dd_write[0], dd_read[0], dd_write[1], dd_read[1]);
    EXPECT_GT(pt_write, std::min(dd_write[0], dd_write[1]) / 2);
    EXPECT_LT(pt_write, std::max(dd_write[0], dd_write[1]) * 2);
    EXPECT_GT(pt_read, std::min(dd_read[0], dd_read[1]) / 2);
    EXPECT_LT(pt_read, std::max(dd_read[0], dd_read[1]) * 2);

    // After power-off: the test file is on the card, 10 MiB of the pattern.
    bool ok = false;
    std::string file = card_file(card, true, "usbtest.dat", &ok);
    ASSERT_TRUE(ok) << file;
    ASSERT_EQ(file.size(), 10u << 20);
    size_t wrong = 0;
    for (size_t i = 0; i < file.size(); ++i)
        wrong += static_cast<uint8_t>(file[i]) != static_cast<uint8_t>(file[0] + i);
    EXPECT_EQ(wrong, 0u);
}

// The board's faults (module parameters), each giving pt's failure lines.
struct fault_case {
    const char *name;
    const char *board;
    std::vector<const char *> keys;
    std::vector<std::vector<const char *>> lines; // per key: lines that must be printed
};

class BoardFaults : public ::testing::TestWithParam<fault_case>
{
};

TEST_P(BoardFaults, GiveTheirFailureLines)
{
    SKIP_WITHOUT_BOARD();
    const fault_case &c = GetParam();
    board_session b;
    ASSERT_TRUE(b.start({"--board", c.board}, "pt")) << b.problem;
    for (size_t i = 0; i < c.keys.size(); ++i) {
        std::string out = b.key(c.keys[i]);
        ASSERT_EQ(b.problem, "") << b.transcript();
        expect_in_order(out, c.lines[i], "key " + std::string(c.keys[i]) + ": ");
    }
    int status = -1;
    b.quit(&status);
    EXPECT_EQ(status, 0) << b.transcript();
}

const char *kNoDriver = "Open /dev/pexio: No such file or directory";

INSTANTIATE_TEST_SUITE_P(
    Pexio, BoardFaults,
    ::testing::Values(
        fault_case{"AlarmInputsStuck",
                   "stuck=28:1,29:0",
                   {"2"},
                   {{"报警输入1,报警输出1测试失败,alarm_in.value:1.",
                     "报警输入1,报警输出1测试失败,alarm_in.value:1.",
                     "报警输入1,报警输出1测试失败,alarm_in.value:1.",
                     "报警输入1,报警输出1测试失败,alarm_in.value:1.",
                     "报警输入1,报警输出1测试失败,alarm_in.value:1.",
                     "!!!报警输入1,报警输出1测试成功-0-次，失败-5-次!!!",
                     "报警输入2,报警输出2测试失败,alarm_in.value :0.",
                     "报警输入2,报警输出2测试失败,alarm_in.value :0.",
                     "报警输入2,报警输出2测试失败,alarm_in.value :0.",
                     "报警输入2,报警输出2测试失败,alarm_in.value :0.",
                     "报警输入2,报警输出2测试失败,alarm_in.value :0.",
                     "!!!报警输入2,报警输出2测试成功-0-次，失败-5-次!!!"}}},
        fault_case{"SetUpRequestsRefused",
                   "fail=GPIO_DIR@28,GPIO_DIR_OUT@32,GPIO_DIR@36,ICR_DAY,ICR_NIGHT,GPIO_SET#1",
                   {"1", "b", "c", "5", "9"},
                   {{"<PT> DBG:set gpio pin 28 's direction to input failure!",
                     "<PT> ERR:set alarm_in gpio[28] direction input failure!",
                     "报警输入和输出1测试失败!"},
                    {"================前端芯片复位引脚测试开始================",
                     "<PT> DBG:set gpio pin 32 's direction to output failure!",
                     "初始化前端芯片复位引脚失败(gpio_set_dir_output ERR)."},
                    {"<PT> DBG:set gpio pin 36 's direction to input failure!",
                     "初始化恢复设备缺省参数引脚测试失败(PEXIO_GPIO_DIR ERR)"},
                    {"ICR向左切换开始.", "<PT> DBG:day ICR failed!",
                     "<PT> ERR:day_icr step number 10 failure!", "ICR向右切换开始.",
                     "<PT> DBG:night ICR failed!"},
                    {"ICR向左切换开始.", "<PT> DBG:set gpio 82 failure!", "ICR向左切换完毕."}}},
        fault_case{
            "PinsThatDoNotFollow",
            "inverted=32 seq=36:1/0/2/1/0 fail=GPIO_GET@36#2/4",
            {"b", "c"},
            {{"前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = 0",
              "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = 1",
              "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = 0",
              "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = 1",
              "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = 0",
              "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = 1",
              "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = 0",
              "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = 1",
              "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = 0",
              "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = 1",
              "总计:成功次数=0,失败次数=5"},
             {"恢复设备缺省参数引脚测试成功.Read value = 1", "<PT> DBG:get gpio 36 failure!",
              "恢复设备缺省参数引脚测试失败", "恢复设备缺省参数引脚测试成功.Read value = 0",
              "<PT> DBG:get gpio 36 failure!", "恢复设备缺省参数引脚测试失败",
              "恢复设备缺省参数引脚测试成功.Read value = 2", "总计:成功次数=3，失败次数=2"}}},
        fault_case{"NoDriver",
                   "present=0",
                   {"n", "1", "5", "d"},
                   {{"<PT> ERR:打开设备/dev/pexio失败"},
                    {kNoDriver},
                    {kNoDriver, kNoDriver},
                    {"<PT> ERR:打开设备/dev/pexio失败"}}},
        fault_case{"BoardRecordRefused",
                   "fail=GET_BOOT_PARMS",
                   {"n", "1", "d"},
                   {{"<PT> ERR:ioctl error errno=5 "},
                    {"<PT> ERR:ioctl error errno=5 "},
                    {"<PT> ERR:ioctl error errno=5 "}}},
        fault_case{"TriggerAndStorageBoardWithAnUnknownFrontEnd",
                   "type=0x2100b videoin=21 wifi=2 seq=28:1/1/0",
                   {"n", "1", "d"},
                   {{"<PT> ERR:加密信息中前端类型设置非法,确认正确与否 boot_parms.videoinType=21.",
                     "<PT> DBG:设备前端类型=0", "<PT> DBG:设备是否wifi(1:支持、0:不支持)=2"},
                    {"!!!报警输入1,报警输出1测试全部成功!!!"},
                    {"没有发现USB[/dev/mmc11]"}}}),
    [](const ::testing::TestParamInfo<fault_case> &p) { return p.param.name; });

// Scenarios of the simulated board's tests that the module can give, all in one boot: before
// each pt the guest reloads the module with the parameters the runner's own table makes of the
// scenario. Two scenarios in a row on the same key, and the good board after them, show a
// reload that kept the last board's faults as wrong text. QEMU counts instructions, so that
// pt's waits (pulses, polls, the pin tests' seconds) pass in guest time, not the host's.
TEST(SimulatedBoardScenarios, PrintTheSameTextInOneBoot)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("board");
    std::string card = dir.file("card.img");
    // FAT on the whole card, as the simulated card is: the storage board mounts /dev/mmc11.
    ASSERT_TRUE(make_card("bare", card));
    // The runs of pt: entries in a row on one scenario are keys of the same pt.
    std::vector<std::vector<const scenario_key *>> runs;
    std::string script;
    for (const scenario_key &c : kOnTheVirtualBoard) {
        if (!runs.empty() && std::string(runs.back()[0]->scenario) == c.scenario) {
            runs.back().push_back(&c);
            continue;
        }
        runs.push_back({&c});
        std::string why;
        std::string params =
            scenario_board(PT_HW_SCENARIO_DIR "/" + std::string(c.scenario) + ".txt", &why);
        ASSERT_EQ(why, "");
        script += "rmmod pexio && insmod /lib/modules/pexio.ko " + params + " && pt && ";
    }
    script += "rmmod pexio && insmod /lib/modules/pexio.ko && pt";
    board_session b;
    ASSERT_TRUE(b.start({"--icount", "--card", card}, script)) << b.problem;
    // The one text that differs: the SD figures. The sizes are the card image's (a FAT of
    // 64 MiB, not the simulated card's 7.43 G) and the speeds whatever the machine gives.
    static const std::regex figure(":[0-9]+\\.[0-9]{2}\\((G|M/S)\\)");
    auto mask = [](const std::string &s) { return std::regex_replace(s, figure, ":N.NN($1)"); };
    for (const std::vector<const scenario_key *> &run : runs) {
        for (const scenario_key *c : run) {
            std::string out = b.key(c->key, 120, c->enter_after_ms);
            ASSERT_EQ(b.problem, "") << b.transcript();
            // The board's console shows the key's echo before, standard error with standard
            // output, and the menu's blank line after.
            EXPECT_EQ(mask(out), mask(c->key + ("\n" + c->output + c->err) + "\n"))
                << c->scenario << " key " << c->key;
        }
        ASSERT_TRUE(b.leave_pt()) << b.transcript();
    }
    EXPECT_EQ(b.key("1"), "1\n" + alarm_pair_passes(1) + "\n") << b.transcript();
    int status = -1;
    b.quit(&status);
    EXPECT_EQ(status, 0) << b.transcript();
}

// A scenario the module can give that the boot above does not run would be missed there.
TEST(SimulatedBoardScenarios, EveryScenarioTheModuleGivesIsInTheBoot)
{
    DIR *d = opendir(PT_HW_SCENARIO_DIR);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> given;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() <= 4 || name.substr(name.size() - 4) != ".txt") continue;
        std::string why;
        scenario_board(PT_HW_SCENARIO_DIR "/" + name, &why);
        // The others need the clock, the serial port or the card, which the module does not model.
        if (why.empty()) given.push_back(name.substr(0, name.size() - 4));
    }
    closedir(d);
    ASSERT_FALSE(given.empty()) << "no scenario in " PT_HW_SCENARIO_DIR;
    for (const std::string &name : given) {
        bool run = std::any_of(kOnTheVirtualBoard.begin(), kOnTheVirtualBoard.end(),
                               [&name](const scenario_key &c) { return name == c.scenario; });
        EXPECT_TRUE(run) << name;
    }
}

// The SD test on cards of other kinds.
struct card_case {
    const char *name;
    const char *kind; // tools/board card KIND, or "none"
    bool failing;     // every write to the card fails (QEMU's blkdebug)
    std::vector<const char *> lines;
};

class SdCards : public ::testing::TestWithParam<card_case>
{
};

TEST_P(SdCards, Key_d)
{
    SKIP_WITHOUT_BOARD();
    const card_case &c = GetParam();
    scratch_dir dir("board");
    std::vector<std::string> options;
    std::string image = dir.file("card.img");
    if (std::string(c.kind) != "none") {
        ASSERT_TRUE(make_card(c.kind, image));
        std::string drive = image;
        if (c.failing) {
            std::string rules = dir.file("rules");
            FILE *f = fopen(rules.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs("[inject-error]\nevent = \"pwritev\"\nerrno = \"5\"\n", f);
            fclose(f);
            drive = "blkdebug:" + rules + ":" + image;
        }
        options = {"--card", drive};
    }
    board_session b;
    ASSERT_TRUE(b.start(options, "pt; echo '== mounts'; grep -c ' /mnt ' /proc/mounts"))
        << b.problem;
    std::string out = b.key("d", 180);
    int status = -1;
    std::string after = b.quit(&status);
    ASSERT_EQ(b.problem, "") << b.transcript();
    expect_in_order(out, c.lines, "");
    EXPECT_NE(after.find("== mounts\n0\n"), std::string::npos) << after;
    std::vector<std::string> summary = lines_with(out, "读写数据测试,错误数据");
    if (c.failing) {
        // A card that stores nothing cannot read the pattern back.
        ASSERT_EQ(summary.size(), 1u) << out;
        EXPECT_EQ(summary[0].find("错误数据0(8bit)"), std::string::npos) << out;
    } else if (std::string(c.kind) == "bare") {
        EXPECT_EQ(summary, std::vector<std::string>{"SD盘完成10(M)读写数据测试,错误数据0(8bit)"});
        bool ok = false;
        std::string file = card_file(image, false, "usbtest.dat", &ok);
        ASSERT_TRUE(ok) << file;
        EXPECT_EQ(file.size(), 10u << 20);
    } else {
        EXPECT_TRUE(summary.empty()) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Board, SdCards,
    ::testing::Values(
        card_case{"Bare", "bare", false, {"SD[/dev/mmc01]测试开始.", "SD[/dev/mmc01]测试完毕."}},
        card_case{"LessThan10MiBFree",
                  "small",
                  false,
                  {"SD[/dev/mmc01]测试开始.", "磁盘剩余空间:0.01(G)",
                   "磁盘空间不足,请释放磁盘空间,测试需要10(M)磁盘空间", "SD[/dev/mmc01]测试完毕."}},
        card_case{"Missing", "none", false, {"没有发现USB[/dev/mmc01]"}},
        card_case{"WritesFail",
                  "partitioned",
                  true,
                  {"SD[/dev/mmc01]测试开始.", "SD[/dev/mmc011]测试完毕."}}),
    [](const ::testing::TestParamInfo<card_case> &p) { return p.param.name; });

// The static build (armv5te-static) from its own tarball, on a board whose C library is taken
// away before pt starts: its requests, clock and card as the dynamic build's.
TEST(StaticBuildOnTheBoard, PtWithoutTheCLibraryAndCamdiag)
{
    SKIP_WITHOUT_BOARD();
    std::string dir_name = BOARD_TOP_DIR "/build/armv5te-static";
    std::string tarball = tarball_in(dir_name);
    if (tarball.empty()) GTEST_SKIP() << "no tarball in " << dir_name;
    scratch_dir dir("board");
    std::string card = dir.file("card.img");
    ASSERT_TRUE(make_card("bare", card));
    board_session b;
    ASSERT_TRUE(b.start({"--tarball", tarball, "--card", card},
                        "getIp; mv /lib/arm-linux-gnueabi /lib/gone; pt; echo \"== pt $?\"; "
                        "getIp"))
        << b.problem;
    EXPECT_EQ(b.key("n"), kGoodBoardInfo);
    EXPECT_EQ(lines_with(b.key("1"), "!!!报警输入1,报警输出1测试全部成功!!!").size(), 1u)
        << b.transcript();
    EXPECT_EQ(lines_with(b.key("4"), "rtc测试成功").size(), 1u) << b.transcript();
    std::string sd = b.key("d", 180);
    EXPECT_EQ(lines_with(sd, "SD盘完成10(M)读写数据测试,错误数据0(8bit)").size(), 1u) << sd;
    int status = -1;
    std::string after = b.quit(&status);
    ASSERT_EQ(b.problem, "") << b.transcript();
    EXPECT_EQ(status, 0) << b.transcript();
    EXPECT_NE(after.find("== pt 0\nip:192.168.1.10 netmask:255.255.255.0\n"), std::string::npos)
        << b.transcript();
    EXPECT_EQ(lines_with(b.transcript(), "失败").size(), 0u) << b.transcript();
    bool ok = false;
    EXPECT_EQ(card_file(card, false, "usbtest.dat", &ok).size(), 10u << 20);
}
