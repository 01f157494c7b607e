// ptstation on the virtual board's serial console: tools/board runs pt from the deployable
// tarball on the console, and the station reaches it as a command on a pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "pty_session.h"

#include "run.h"
#include "scratch.h"
#include "vboard.h"

TEST(StationOnTheBoard, Key0AndTheBoardReportPassOverTheConsole)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("station");
    std::string card = dir.file("card.img");
    ASSERT_TRUE(make_card("partitioned", card));
    // Limits a working board keeps whatever the emulator's speed: the figures are read from
    // the real drivers' output and held to them.
    std::string profile = dir.file("line.profile");
    FILE *f = fopen(profile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keys 0n\nalarm1.passes == 5\nrs485.errors == 0\nrtc.advanced >= 4\n"
          "sd.errors == 0\nsd.write_mbps > 0\nsd.read_mbps > 0\n",
          f);
    fclose(f);
    run_options o;
    o.timeout_s = 300;
    // The prompt comes after the board's boot; the SD test runs on the emulated card.
    run_result r = run_program(std::string(STAGE_BIN) + "/ptstation",
                               {"ptstation",
                                "--profile",
                                profile,
                                "--board-id",
                                "VB-1",
                                "--prompt-wait",
                                "120",
                                "--junit",
                                dir.file("report.xml"),
                                "--json",
                                dir.file("record.json"),
                                "--log",
                                dir.file("transcript.txt"),
                                "--",
                                std::string(BOARD_TOP_DIR) + "/tools/board",
                                "run",
                                "--card",
                                card,
                                "--",
                                "pt"},
                               o);
    std::string log = read_file(dir.file("transcript.txt"));
    EXPECT_EQ(r.status, 0) << r.out << r.err << log;
    EXPECT_EQ(r.out.rfind("PASS board=VB-1 tests=5 passed=5 failed=0 errors=0 skipped=0 ", 0), 0u)
        << r.out;
    std::string xml = read_file(dir.file("report.xml"));
    for (const char *name : {"0/1 测试报警(一进一出)", "0/3 测试RS485", "0/4 测试RTC时钟",
                             "0/d 测试SD硬盘", "n 获取一些设备信息"})
        EXPECT_NE(xml.find(std::string("<testcase name=\"") + name + "\""), std::string::npos)
            << name << "\n"
            << xml;
    // The station's q ended pt, and with it the runner, with status 0.
    EXPECT_NE(log.find("* pt ended with status 0"), std::string::npos) << log;
    // Both records valid and read as their consumers read them, with the board's figures.
    run_result c =
        run_program("/usr/bin/python3", {"/usr/bin/python3", RECORD_CHECK, dir.file("report.xml"),
                                         "--json", dir.file("record.json")});
    ASSERT_EQ(c.status, 0) << c.err << c.out;
    for (const char *figure : {"\tpt_build=BUILD: ", "\talarm1.passes=5\t", "\trs485.errors=0\t",
                               "\trtc.advanced=", "\tsd.write_mbps=", "\tsd.errors=0\t",
                               "\tboard.frontend=", "\tboard.local_output=", "json\tpass\t5"})
        EXPECT_NE(c.out.find(figure), std::string::npos) << figure << "\n" << c.out;
}

// The board's console served as a pseudo-terminal (tools/board serve), reached by the station
// as a serial line: a good board passes, one with a stuck alarm input fails that test; the
// station puts the line's settings back; stopping the server leaves nothing behind.
struct served_case {
    const char *name;
    std::vector<std::string> options;
    int status;
    const char *verdict; // the start of the station's summary
    const char *first;   // the first failure named, or ""
};

class StationOnServedConsole : public ::testing::TestWithParam<served_case>
{
};

TEST_P(StationOnServedConsole, Key0)
{
    SKIP_WITHOUT_BOARD();
    const served_case &c = GetParam();
    scratch_dir dir("station");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string card = dir.file("card.img");
    ASSERT_TRUE(make_card("partitioned", card));
    std::vector<std::string> argv = {"tools/board", "serve", "--card", card};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    pty_session server;
    pty_options po;
    po.env = {"TMPDIR=" + tmp};
    ASSERT_TRUE(server.start(std::string(BOARD_TOP_DIR) + "/tools/board", argv, po));
    ASSERT_TRUE(server.expect("console: ", nullptr, 60000)) << server.report();
    std::string device;
    ASSERT_TRUE(server.expect("\r\n", &device, 10000)) << server.report();
    int line = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0) << device;
    termios was{};
    ASSERT_EQ(tcgetattr(line, &was), 0);

    run_options o;
    o.timeout_s = 300;
    run_result r = run_program(std::string(STAGE_BIN) + "/ptstation",
                               {"ptstation", "--serial", device, "--start", "pt", "--keys", "0",
                                "--prompt-wait", "120", "--log", dir.file("transcript.txt")},
                               o);
    EXPECT_EQ(r.status, c.status) << r.out << r.err << read_file(dir.file("transcript.txt"));
    EXPECT_EQ(r.out.rfind(c.verdict, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.first), std::string::npos) << r.out;
    termios now{};
    ASSERT_EQ(tcgetattr(line, &now), 0);
    EXPECT_TRUE(same_settings(was, now)) << describe_settings(was) << "\n"
                                         << describe_settings(now);
    close(line);

    server.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(server.wait_exit(&status, nullptr, 20000)) << server.report();
    EXPECT_EQ(status, 0) << server.report();
    DIR *d = opendir(tmp.c_str());
    int left = 0;
    while (dirent *e = d ? readdir(d) : nullptr)
        left += e->d_name[0] != '.';
    if (d) closedir(d);
    EXPECT_EQ(left, 0) << "work folder left in " << tmp;
}

INSTANTIATE_TEST_SUITE_P(
    Board, StationOnServedConsole,
    ::testing::Values(
        served_case{"GoodBoard", {}, 0, "PASS board=- tests=4 passed=4 failed=0 ", ""},
        served_case{"StuckAlarmInput",
                    {"--board", "stuck=28:1"},
                    1,
                    "FAIL board=- tests=4 passed=3 failed=1 ",
                    "first=\"0/1 测试报警(一进一出)"}),
    [](const ::testing::TestParamInfo<served_case> &p) { return p.param.name; });

// Two boards served at once, one station on both consoles: each board's id read from its own
// shell, each its own verdict and record, neither waiting on the other.
TEST(StationOnTheBoard, TwoServedBoardsAtOnceEachWithItsIdAndRecord)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("station");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    const std::vector<std::vector<std::string>> boards = {{}, {"--board", "stuck=28:1"}};
    pty_session servers[2];
    std::string devices[2];
    int lines[2] = {-1, -1};
    termios set[2] = {};
    for (size_t i = 0; i < boards.size(); ++i) {
        std::string card = dir.file("card" + std::to_string(i) + ".img");
        ASSERT_TRUE(make_card("partitioned", card));
        std::vector<std::string> argv = {"tools/board", "serve", "--card", card};
        argv.insert(argv.end(), boards[i].begin(), boards[i].end());
        pty_options po;
        po.env = {"TMPDIR=" + tmp};
        ASSERT_TRUE(servers[i].start(std::string(BOARD_TOP_DIR) + "/tools/board", argv, po));
        ASSERT_TRUE(servers[i].expect("console: ", nullptr, 60000)) << servers[i].report();
        ASSERT_TRUE(servers[i].expect("\r\n", &devices[i], 10000)) << servers[i].report();
        // Held raw from the start: a served console nobody holds would echo the shell's
        // prompt back into the shell.
        lines[i] = open(devices[i].c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(lines[i], 0) << devices[i];
        ASSERT_EQ(tcgetattr(lines[i], &set[i]), 0);
        cfmakeraw(&set[i]);
        ASSERT_EQ(tcsetattr(lines[i], TCSANOW, &set[i]), 0);
        ASSERT_EQ(tcgetattr(lines[i], &set[i]), 0);
    }
    run_options o;
    o.timeout_s = 300;
    run_result r = run_program(
        std::string(STAGE_BIN) + "/ptstation",
        {"ptstation", "--serial", devices[0], "--serial", devices[1], "--start", "pt", "--keys",
         "1", "--prompt-wait", "120", "--id-command", "echo VB-$((6*7))", "--junit",
         dir.file("{socket}-{id}.xml"), "--log", dir.file("{socket}-{id}.log")},
        o);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("socket 1: PASS board=VB-42 tests=1 passed=1 "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("socket 2: FAIL board=VB-42 tests=1 passed=0 failed=1 "),
              std::string::npos)
        << r.out;
    for (int i = 0; i < 2; ++i) {
        std::string name = std::to_string(i + 1) + "-VB-42";
        std::string xml = read_file(dir.file(name + ".xml"));
        EXPECT_NE(xml.find(i == 0 ? "failures=\"0\" errors=\"0\"" : "<failure"), std::string::npos)
            << xml;
        EXPECT_NE(read_file(dir.file(name + ".log")).find("# board: VB-42"), std::string::npos);
        termios now{};
        ASSERT_EQ(tcgetattr(lines[i], &now), 0);
        EXPECT_TRUE(same_settings(set[i], now)) << describe_settings(now);
        close(lines[i]);
        servers[i].signal(SIGTERM);
        int status = -1;
        EXPECT_TRUE(servers[i].wait_exit(&status, nullptr, 20000)) << servers[i].report();
        EXPECT_EQ(status, 0) << servers[i].report();
    }
}
