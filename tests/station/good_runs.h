// What pt prints on a good board for each test, from the key's echo on (UTF-8 here; pt's are
// GBK): written out by hand from recorded runs, not from the station's tables.
#pragma once

#include <string>

namespace good
{

// The first line feed closes a line left open before it. The prompt has no line end of its own, so
// text put straight after it, such as a kernel message, lands on the prompt's line.
inline const std::string PROMPT = "\n请选择测试项(默认值=0): ";

// The last line is the same text as ALARM1_TRIGGER, so only the lines before it tell the two forms
// apart.
inline const std::string ALARM1_LOOP =
    "报警输入1,报警输出1测试成功.\n"
    "报警输入1,报警输出1测试成功.\n"
    "报警输入1,报警输出1测试成功.\n"
    "报警输入1,报警输出1测试成功.\n"
    "报警输入1,报警输出1测试成功.\n"
    "\n================报警输入1,报警输出1测试结束================\n"
    "!!!报警输入1,报警输出1测试全部成功!!!\n";

inline const std::string ALARM1_TRIGGER = "!!!报警输入1,报警输出1测试全部成功!!!\n";

// The release command's reply stands before the first line, the retake command's after the last.
inline const std::string RS485 = "connect failre errno=111"
                                 "485设备打开成功.\n"
                                 "==============485测试开始==============\n"
                                 "RS485发送成功....\n"
                                 "RS485发送成功....\n"
                                 "RS485发送成功....\n"
                                 "RS485发送成功....\n"
                                 "RS485发送成功....\n"
                                 "==============485测试完毕==============\n"
                                 "测试总计:错误次数0\n"
                                 "!!!485测试全部成功!!!\n"
                                 "connect failre errno=111";

// Six stamps from 13:18:18 to 13:18:23 make an advance of 5 s, which just meets a limit of
// rtc.advanced >= 5.
inline const std::string RTC = "\n############RTC测试开始##############\n"
                               "2014-06-13 13:18:18\n"
                               "2014-06-13 13:18:19\n"
                               "2014-06-13 13:18:20\n"
                               "2014-06-13 13:18:21\n"
                               "2014-06-13 13:18:22\n"
                               "2014-06-13 13:18:23\n"
                               "rtc测试成功\n";

// Tests swap 84.30, 97.81 and 错误数据0 in this text for bad figures, so a change to one of them must
// be made in those calls too.
inline const std::string SD = "SD[/dev/mmc01]测试开始.\n"
                              "磁盘分区大小:7.43(G)\n"
                              "磁盘剩余空间:7.25(G)\n"
                              "##########"
                              "\n磁盘写入速度:84.30(M/S)\n"
                              "##########"
                              "\n磁盘读取速度:97.81(M/S)\n"
                              "\n"
                              "SD盘完成10(M)读写数据测试,错误数据0(8bit)\n\n"
                              "SD[/dev/mmc01]测试完毕.\n\n";

// The first line's 类型=5 is what a test turns into 类型=3 to get a board of another variant.
inline const std::string INFO = "<PT> DBG:设备前端类型=5\n"
                                "<PT> DBG:设备是否支持红外(1:支持、0:不支持)=1\n"
                                "<PT> DBG:设备是否支持电动镜头类型=0\n"
                                "<PT> DBG:设备是否wifi(1:支持、0:不支持)=0\n"
                                "<PT> DBG:设备是否支持音频(1:支持、0:不支持)=1\n"
                                "<PT> DBG:设备是否支持本地输出(1:支持、0:不支持)=0\n";

// Must stay below its four parts, which have to be initialized first. RS485 ends without a line
// feed, and the one that RTC starts with closes that line.
inline const std::string KEY0 = ALARM1_LOOP + RS485 + RTC + SD;

// Has no prompt at its end, so a script can print it alone as a reboot. The BUILD line is also
// expected in the run's records as pt_build.
inline const std::string BANNER = "**************************************************\n"
                                  "*           KORVANTIS IPC 外设测试程序           *\n"
                                  "**************************************************\n\n"
                                  "BUILD: Dec 21 2026-08:00:00\n"
                                  "\tPT test menu:\n"
                                  "\t[0] 测试所有外设\n"
                                  "\t[4] 测试RTC时钟\n";

} // namespace good
