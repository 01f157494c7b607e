// What pt prints for a key (UTF-8) on the board of a scenario in tests/pt_hw/scenarios: one
// text for the simulated board's tests and the virtual board's, which runs the scenarios its
// module can give (tools/board --scenario).
#pragma once

#include <string>
#include <vector>

namespace pt_text
{

inline std::string times(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

inline const std::string kAlarmPass1 = "报警输入1,报警输出1测试成功.\n";
inline const std::string kAlarmEnd1 =
    "\n================报警输入1,报警输出1测试结束================\n";

inline std::string alarm_totals1(int passed, int failed)
{
    return "!!!报警输入1,报警输出1测试成功-" + std::to_string(passed) + "-次，失败-" +
           std::to_string(failed) + "-次!!!\n";
}

inline const std::string kRestoreStart =
    "\n=================恢复设备缺省参数引脚测试开始=================\n\n";
inline const std::string kRestoreEnd =
    "\n=================恢复设备缺省参数引脚测试结束=================\n";

inline std::string restore_value(int v)
{
    return "恢复设备缺省参数引脚测试成功.Read value = " + std::to_string(v) + "\n";
}

} // namespace pt_text

struct scenario_key {
    const char *scenario; // file name without ".txt"
    const char *key;
    std::string output;
};

inline const scenario_key kAlarmInputStuckAt1{
    "alarm_stuck_1", "1",
    pt_text::times("报警输入1,报警输出1测试失败,alarm_in.value:1.\n", 5) + pt_text::kAlarmEnd1 +
        pt_text::alarm_totals1(0, 5)};

inline const scenario_key kAlarmOneFailedWriteInCycle3{
    "alarm_write_fails_cycle3", "1",
    pt_text::times(pt_text::kAlarmPass1, 2) +
        "<PT> DBG:set gpio 30 failure!\n设置报警输出1为触发状态失败.\n" +
        pt_text::times(pt_text::kAlarmPass1, 2) + pt_text::kAlarmEnd1 +
        pt_text::alarm_totals1(4, 1)};

inline const scenario_key kRestoreReads2And4Fail{
    "restore_reads_2_4_fail", "c",
    pt_text::kRestoreStart + pt_text::restore_value(1) +
        pt_text::times("<PT> DBG:get gpio 36 failure!\n恢复设备缺省参数引脚测试失败\n" +
                           pt_text::restore_value(1),
                       2) +
        pt_text::kRestoreEnd + "总计:成功次数=3，失败次数=2\n"};

inline const scenario_key kAlarmInputStuckAt0{
    "alarm_stuck_0", "1",
    pt_text::times("报警输入1,报警输出1测试失败,alarm_in.value :0.\n", 5) + pt_text::kAlarmEnd1 +
        pt_text::alarm_totals1(0, 5)};

inline const scenario_key kAlarmReadingOf2{"alarm_reads_2", "1",
                                           pt_text::times(pt_text::kAlarmPass1, 5) +
                                               pt_text::kAlarmEnd1 +
                                               "!!!报警输入1,报警输出1测试全部成功!!!\n"};

inline const scenario_key kAlarmInputDirectionFails{
    "alarm_dir_in_fails", "1",
    "<PT> DBG:set gpio pin 28 's direction to input failure!\n"
    "<PT> ERR:set alarm_in gpio[28] direction input failure!\n"
    "报警输入和输出1测试失败!\n"};

inline const scenario_key kAlarmBoardRecordUnreadable{"boot_parms_fail", "1",
                                                      "<PT> ERR:ioctl error errno=5 \n"};

inline const scenario_key kIrcutDomeFailedWrite{
    "dome_high_write_fails", "9",
    "ICR向左切换开始.\n<PT> DBG:set gpio 82 failure!\nICR向左切换完毕.\n"};

inline const scenario_key kIrcutBulletNightRefused{
    "icr_night_fails", "7", "ICR向右切换开始.\n<PT> DBG:night ICR failed!\n"};

inline const scenario_key kRestoreDirectionFails{
    "restore_dir_fails", "c",
    pt_text::kRestoreStart + "<PT> DBG:set gpio pin 36 's direction to input failure!\n"
                             "初始化恢复设备缺省参数引脚测试失败(PEXIO_GPIO_DIR ERR)\n"};

// The cases the virtual board runs as well, all in one boot. Two on the same key in a row: the
// second fails when the module kept the first one's faults.
inline const std::vector<scenario_key> kOnTheVirtualBoard = {
    kAlarmInputStuckAt1,   kAlarmOneFailedWriteInCycle3, kAlarmInputStuckAt0,
    kAlarmReadingOf2,      kAlarmInputDirectionFails,    kAlarmBoardRecordUnreadable,
    kIrcutDomeFailedWrite, kIrcutBulletNightRefused,     kRestoreReads2And4Fail,
    kRestoreDirectionFails};
