// The menu table and its lookup.
#include <gtest/gtest.h>

#include <string>

#include "pty_session.h"
#include "shell.h"
#include "tests.h"

namespace
{

struct row {
    unsigned char key;
    const char *utf8;
    void (*test)();
};

// The expected menu. Order matters, since the tests compare row i here with menu_table[i]; q is
// the one key without a test function.
const row kRows[] = {
    {'0', "测试所有外设", test_all},
    {'1', "测试报警(一进一出)", alarm_test_1in1out},
    {'2', "测试报警(二进二出)", alarm_test_2in2out},
    {'3', "测试RS485", rs485_test},
    {'4', "测试RTC时钟", rtc_test},
    {'5', "测试枪机IRCUT电机左右移动", ircut_bullet_both},
    {'6', "测试枪机IRCUT电机左移动", ircut_bullet_left},
    {'7', "测试枪机IRCUT电机右移动", ircut_bullet_right},
    {'8', "测试半球IRCUT电机左右移动", ircut_dome_both},
    {'9', "测试半球IRCUT电机左移动", ircut_dome_left},
    {'a', "测试半球IRCUT电机右移动", ircut_dome_right},
    {'b', "测试复位前端芯片引脚", front_reset_pin_test},
    {'c', "测试恢复设备缺省参数引脚", restore_pin_test},
    {'d', "测试SD硬盘", sd_test},
    {'n', "获取一些设备信息", device_info},
    {'h', "帮助菜单", show_menu},
    {'q', "退出测试", nullptr},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];

void f1() {}
void f2() {}
void f3() {}

} // namespace

TEST(MenuTable, RowsInOrderWithGbkTextsAndTheirTests)
{
    int i = 0;
    // The loop is bounded by the end marker of the real table, so the ASSERT_LT has to come before
    // kRows[i] is read: an extra menu row would otherwise index past the expected ones.
    for (; menu_table[i].key != MENU_KEY_END; ++i) {
        ASSERT_LT(i, kRowCount) << "more rows than the menu has";
        SCOPED_TRACE(std::string("row ") + std::to_string(i));
        bool ok;
        std::string gbk = to_gbk(kRows[i].utf8, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(menu_table[i].key, kRows[i].key);
        ASSERT_NE(menu_table[i].text, nullptr);
        EXPECT_EQ(escape_bytes(menu_table[i].text), escape_bytes(gbk));
        EXPECT_EQ(menu_table[i].test, kRows[i].test);
    }
    // Catches a menu that is too short, which ends the loop early without any failure inside it.
    // On a match, i stands on the end row, whose other fields must be null.
    EXPECT_EQ(i, kRowCount);
    EXPECT_EQ(menu_table[i].text, nullptr);
    EXPECT_EQ(menu_table[i].test, nullptr);
}

TEST(MenuFind, EveryKeyFindsItsOwnRow)
{
    // Compares row addresses, not contents. As the last row with a key wins, this also fails if a
    // key appears twice in the menu.
    for (int i = 0; i < kRowCount; ++i)
        EXPECT_EQ(menu_find(menu_table, kRows[i].key), &menu_table[i]) << kRows[i].key;
}

TEST(MenuFind, NoOtherByteFindsARow)
{
    // An int counter, because an unsigned char could never reach 256 and the loop would not end.
    // The value of MENU_KEY_END is tried here too.
    for (int b = 0; b < 256; ++b) {
        bool is_key = false;
        for (const row &r : kRows)
            is_key = is_key || r.key == b;
        if (is_key) continue;
        EXPECT_EQ(menu_find(menu_table, static_cast<unsigned char>(b)), nullptr) << b;
    }
}

TEST(MenuFind, LastRowWithTheKeyWinsAndTheEndRowIsNeverMatched)
{
    // Key 1 stands in rows 0 and 2, so the expected &table[2] tells the last match from the first.
    // The end row carries a non-null function and another row follows it, so neither matching the
    // marker nor reading on past it would go unnoticed.
    const menu_item table[] = {
        {"first", '1', f1},          {"other", '2', f2},         {"second", '1', f3},
        {nullptr, MENU_KEY_END, f1}, {"after the end", '3', f2},
    };
    EXPECT_EQ(menu_find(table, '1'), &table[2]);
    EXPECT_EQ(menu_find(table, '2'), &table[1]);
    EXPECT_EQ(menu_find(table, MENU_KEY_END), nullptr);
    EXPECT_EQ(menu_find(table, '3'), nullptr);
}
