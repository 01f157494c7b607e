// ptstation on the virtual board's serial console: tools/board runs pt from the deployable
// tarball on the console, and the station reaches it as a command on a pseudo-terminal.
#include <gtest/gtest.h>

#include <string>

#include "run.h"
#include "scratch.h"
#include "vboard.h"

TEST(StationOnTheBoard, Key0AndTheBoardReportPassOverTheConsole)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("station");
    std::string card = dir.file("card.img");
    ASSERT_TRUE(make_card("partitioned", card));
    run_options o;
    o.timeout_s = 300;
    // The prompt comes after the board's boot; the SD test runs on the emulated card.
    run_result r = run_program(
        std::string(STAGE_BIN) + "/ptstation",
        {"ptstation", "--keys", "0n", "--board-id", "VB-1", "--prompt-wait", "120", "--junit",
         dir.file("report.xml"), "--log", dir.file("transcript.txt"), "--",
         std::string(BOARD_TOP_DIR) + "/tools/board", "run", "--card", card, "--", "pt"},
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
}
