#include <cstdio>

#include "shell.h"
#include "tests.h"

const menu_item menu_table[] = {
    {"测试所有外设", '0', test_all},
    {"测试报警(一进一出)", '1', alarm_test_1in1out},
    {"测试报警(二进二出)", '2', alarm_test_2in2out},
    {"测试RS485", '3', rs485_test},
    {"测试RTC时钟", '4', rtc_test},
    {"测试枪机IRCUT电机左右移动", '5', ircut_bullet_both},
    {"测试枪机IRCUT电机左移动", '6', ircut_bullet_left},
    {"测试枪机IRCUT电机右移动", '7', ircut_bullet_right},
    {"测试半球IRCUT电机左右移动", '8', ircut_dome_both},
    {"测试半球IRCUT电机左移动", '9', ircut_dome_left},
    {"测试半球IRCUT电机右移动", 'a', ircut_dome_right},
    {"测试复位前端芯片引脚", 'b', front_reset_pin_test},
    {"测试恢复设备缺省参数引脚", 'c', restore_pin_test},
    {"测试SD硬盘", 'd', sd_test},
    {"获取一些设备信息", 'n', device_info},
    {"帮助菜单", 'h', show_menu},
    {"退出测试", MENU_KEY_QUIT, nullptr},
    {nullptr, MENU_KEY_END, nullptr},
};

const menu_item *menu_find(const menu_item *table, unsigned char key)
{
    const menu_item *found = nullptr;
    for (const menu_item *row = table; row->key != MENU_KEY_END; ++row)
        if (row->key == key) found = row;
    return found;
}

void show_menu()
{
    puts("\tPT test menu:");
    for (const menu_item *row = menu_table; row->key != MENU_KEY_END; ++row)
        printf("\t[%c] %s\n", row->key, row->text != nullptr ? row->text : " ");
}
