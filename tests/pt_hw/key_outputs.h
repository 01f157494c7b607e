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

inline const std::string kAlarmAll1 = "!!!报警输入1,报警输出1测试全部成功!!!\n";
inline const std::string kAlarmFailed1 = "!!!报警输入1,报警输出1失败!!!\n";
inline const std::string kAlarmWriteFailed1 =
    "<PT> DBG:set gpio 30 failure!\n设置报警输出1为触发状态失败.\n";
inline const std::string kAlarmWriteFailed2 =
    "<PT> DBG:set gpio 31 failure!\n设置报警输出2为触发状态失败.\n";
inline const std::string kAlarmTriggerReadFailed1 =
    "<PT> DBG:get gpio 28 failure!\n报警输出1为触发状态,读取报警输入1失败.\n";

inline const std::string kFrontStart =
    "\n================前端芯片复位引脚测试开始================\n\n";
inline const std::string kFrontEnd = "\n================前端芯片复位引脚测试结束================\n";
inline const std::string kFullPass = "!!!测试完全成功!!!\n";

inline std::string front_ok(int v)
{
    return "前端芯片复位引脚测试成功，读取front_data.value = " + std::to_string(v) + "\n";
}
inline std::string front_not_high(int v)
{
    return "前端芯片复位引脚测试失败,应该为高电平，读取front_data.value = " + std::to_string(v) +
           "\n";
}
inline std::string front_not_low(int v)
{
    return "前端芯片复位引脚测试失败,应该为低电平，读取front_data.value = " + std::to_string(v) +
           "\n";
}
inline std::string front_totals(int passed, int failed)
{
    return "总计:成功次数=" + std::to_string(passed) + ",失败次数=" + std::to_string(failed) + "\n";
}

inline std::string sd_head(const std::string &node)
{
    return "SD[" + node + "]测试开始.\n";
}
inline std::string sd_tail(const std::string &node)
{
    return "SD[" + node + "]测试完毕.\n\n";
}
// The simulated card's sizes; a real card prints its own.
inline const std::string kSdSizes = "磁盘分区大小:7.43(G)\n磁盘剩余空间:7.25(G)\n";
// The speeds as the tests mask them: they are whatever the machine gives.
inline std::string sd_measured(int errors)
{
    return "##########\n磁盘写入速度:N.NN(M/S)\n##########\n磁盘读取速度:N.NN(M/S)\n\n"
           "SD盘完成10(M)读写数据测试,错误数据" +
           std::to_string(errors) + "(8bit)\n\n";
}

inline const std::string kNoDriverPerror = "Open /dev/pexio: No such file or directory\n";
inline const std::string kNoDriverOpenFailed = "<PT> ERR:打开设备/dev/pexio失败\n";

} // namespace pt_text

struct scenario_key {
    const char *scenario; // file name without ".txt"
    const char *key;
    std::string output;
    std::string err = ""; // standard error (the board's console shows it with the output)
    // The operator presses Enter this long into the key's test (0: never).
    int enter_after_ms = 0;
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

inline const scenario_key kAlarmOutputDirectionFails{
    "alarm_dir_out_fails", "1",
    "<PT> DBG:set gpio pin 30 's direction to output failure!\n"
    "<PT> ERR:set alarm_in gpio[30] direction output failure!\n"
    "报警输入和输出1测试失败!\n"};

// The trigger form of key 1 (boards of the trigger-test id set).
inline const scenario_key kAlarmTriggerWaitsThenPulses{"trigger_after_3s", "1",
                                                       pt_text::kAlarmAll1};

inline const scenario_key kAlarmTriggerFailedRead{
    "trigger_read_fails_once", "1", pt_text::kAlarmTriggerReadFailed1 + pt_text::kAlarmFailed1};

inline const scenario_key kAlarmTriggerTenFailedReads{
    "trigger_read_always_fails", "1",
    pt_text::times(pt_text::kAlarmTriggerReadFailed1, 10) + pt_text::kAlarmFailed1};

inline const scenario_key kAlarmTriggerFailedWrite{
    "trigger_write_fails_once", "1", pt_text::kAlarmWriteFailed1 + pt_text::kAlarmFailed1};

// Every write refused: the trigger form restarts its train ten times; key 2 keeps the loop form.
inline const scenario_key kAlarmTriggerEveryWriteRefused{
    "trigger_write_always_fails", "1",
    pt_text::times(pt_text::kAlarmWriteFailed1, 10) + pt_text::kAlarmFailed1};
inline const scenario_key kAlarmKey2EveryWriteRefused{
    "trigger_write_always_fails", "2",
    pt_text::times(pt_text::kAlarmWriteFailed1, 5) + pt_text::kAlarmEnd1 +
        pt_text::alarm_totals1(0, 5) + pt_text::times(pt_text::kAlarmWriteFailed2, 5) +
        "\n================报警输入2,报警输出2测试结束================\n"
        "!!!报警输入2,报警输出2测试成功-0-次，失败-5-次!!!\n"};

// An input that never triggers: the operator ends the wait with Enter (its echo, then the
// verdict).
inline const scenario_key kAlarmTriggerOperatorGivesUp{"trigger_never", "1",
                                                       "\n" + pt_text::kAlarmFailed1, "", 3000};
// The default wiring holds input 1 released while output 1 is low: the trigger form waits.
inline const scenario_key kAlarmTriggerBoardDefaultWiring{"trigger_board", "1",
                                                          "\n" + pt_text::kAlarmFailed1, "", 1000};

inline const scenario_key kFrontResetStuckLow{
    "front_stuck_low", "b",
    pt_text::kFrontStart + pt_text::times(pt_text::front_not_high(0) + pt_text::front_ok(0), 5) +
        pt_text::kFrontEnd + pt_text::front_totals(0, 5)};

inline const scenario_key kFrontResetReadsTheOppositeLevel{
    "front_inverted", "b",
    pt_text::kFrontStart +
        pt_text::times(pt_text::front_not_high(0) + pt_text::front_not_low(1), 5) +
        pt_text::kFrontEnd + pt_text::front_totals(0, 5)};

inline const scenario_key kFrontResetHighWriteFailsInCycle2{
    "front_high_write_fails_cycle2", "b",
    pt_text::kFrontStart + pt_text::front_ok(1) + pt_text::front_ok(0) +
        "<PT> DBG:set gpio 32 failure!\n"
        "设置前端芯片复位引脚为高电平失败(gpio_set_value ERR).\n" +
        pt_text::times(pt_text::front_ok(1) + pt_text::front_ok(0), 3) + pt_text::kFrontEnd +
        pt_text::front_totals(4, 1)};

inline const scenario_key kFrontResetLowReadBackFailsInCycle1{
    "front_low_read_fails_cycle1", "b",
    pt_text::kFrontStart + pt_text::front_ok(1) +
        "<PT> DBG:get gpio 32 failure!\n"
        "读取前端芯片复位引脚测试失败(gpio_get_value ERR).\n" +
        pt_text::times(pt_text::front_ok(1) + pt_text::front_ok(0), 4) + pt_text::kFrontEnd +
        pt_text::front_totals(4, 1)};

inline const scenario_key kFrontResetDirectionFails{
    "front_dir_fails", "b",
    pt_text::kFrontStart + "<PT> DBG:set gpio pin 32 's direction to output failure!\n"
                           "初始化前端芯片复位引脚失败(gpio_set_dir_output ERR).\n"};

inline const scenario_key kRestorePinEveryLevelRead{
    "restore_levels", "c",
    pt_text::kRestoreStart + pt_text::restore_value(1) + pt_text::restore_value(0) +
        pt_text::restore_value(2) + pt_text::restore_value(1) + pt_text::restore_value(0) +
        pt_text::kRestoreEnd + pt_text::kFullPass};

// Day refused; night, asked for next, still drives.
inline const scenario_key kIrcutBulletDayRefused{
    "icr_day_fails", "6",
    "ICR向左切换开始.\n<PT> DBG:day ICR failed!\n<PT> ERR:day_icr step number 10 failure!\n"};
inline const scenario_key kIrcutBulletNightAfterDayRefused{"icr_day_fails", "7",
                                                           "ICR向右切换开始.\n"};

// Without the driver: the tests that open it themselves say so on standard error (perror),
// those that read the board record first on standard output.
inline const scenario_key kNoDriverInfo{"no_pexio", "n", pt_text::kNoDriverOpenFailed};
inline const scenario_key kNoDriverAlarm1{"no_pexio", "1", "", pt_text::kNoDriverPerror};
inline const scenario_key kNoDriverAlarm2{"no_pexio", "2", "", pt_text::kNoDriverPerror};
inline const scenario_key kNoDriverRestore{"no_pexio", "c", "", pt_text::kNoDriverPerror};
inline const scenario_key kNoDriverFront{"no_pexio", "b", "", pt_text::kNoDriverPerror};
inline const scenario_key kNoDriverIrcutBulletBoth{"no_pexio", "5", "",
                                                   pt_text::times(pt_text::kNoDriverPerror, 2)};
inline const scenario_key kNoDriverIrcutDomeBoth{"no_pexio", "8", "",
                                                 pt_text::times(pt_text::kNoDriverPerror, 2)};
inline const scenario_key kNoDriverIrcutBulletLeft{"no_pexio", "6", "", pt_text::kNoDriverPerror};
inline const scenario_key kNoDriverIrcutDomeRight{"no_pexio", "a", "", pt_text::kNoDriverPerror};
inline const scenario_key kNoDriverSd{"no_pexio", "d", pt_text::kNoDriverOpenFailed};

// A board of the storage id set tests the card under its second name. The sizes are the
// card's own: the virtual board's card image is not the simulated card.
inline const scenario_key kSdStorageBoard{"sd_storage_board", "d",
                                          pt_text::sd_head("/dev/mmc11") + pt_text::kSdSizes +
                                              pt_text::sd_measured(0) +
                                              pt_text::sd_tail("/dev/mmc11")};

// The cases the virtual board runs as well, all in one boot; entries in a row on the same
// scenario are keys of one pt. Two scenarios in a row on the same key: the second fails when
// the module kept the first one's faults.
inline const std::vector<scenario_key> kOnTheVirtualBoard = {
    kAlarmInputStuckAt1,
    kAlarmOneFailedWriteInCycle3,
    kAlarmInputStuckAt0,
    kAlarmReadingOf2,
    kAlarmInputDirectionFails,
    kAlarmOutputDirectionFails,
    kAlarmBoardRecordUnreadable,
    kAlarmTriggerWaitsThenPulses,
    kAlarmTriggerFailedRead,
    kAlarmTriggerTenFailedReads,
    kAlarmTriggerFailedWrite,
    kAlarmTriggerEveryWriteRefused,
    kAlarmKey2EveryWriteRefused,
    kAlarmTriggerOperatorGivesUp,
    kAlarmTriggerBoardDefaultWiring,
    kIrcutDomeFailedWrite,
    kIrcutBulletNightRefused,
    kIrcutBulletDayRefused,
    kIrcutBulletNightAfterDayRefused,
    kRestoreReads2And4Fail,
    kRestoreDirectionFails,
    kRestorePinEveryLevelRead,
    kFrontResetStuckLow,
    kFrontResetReadsTheOppositeLevel,
    kFrontResetHighWriteFailsInCycle2,
    kFrontResetLowReadBackFailsInCycle1,
    kFrontResetDirectionFails,
    kNoDriverInfo,
    kNoDriverAlarm1,
    kNoDriverAlarm2,
    kNoDriverRestore,
    kNoDriverFront,
    kNoDriverIrcutBulletBoth,
    kNoDriverIrcutDomeBoth,
    kNoDriverIrcutBulletLeft,
    kNoDriverIrcutDomeRight,
    kNoDriverSd,
    kSdStorageBoard,
};
