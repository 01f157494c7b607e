// pt's menu: its rows, the lookup of a key and the listing shown.
#include <cstdio>

#include "shell.h"
#include "tests.h"
#include "texts.h"

const menu_item menu_table[] = {
    {TXT_MENU_ALL, '0', test_all},
    {TXT_MENU_ALARM_1IN1OUT, '1', alarm_test_1in1out},
    {TXT_MENU_ALARM_2IN2OUT, '2', alarm_test_2in2out},
    {TXT_MENU_RS485, '3', rs485_test},
    {TXT_MENU_RTC, '4', rtc_test},
    {TXT_MENU_ICR_BULLET_BOTH, '5', ircut_bullet_both},
    {TXT_MENU_ICR_BULLET_LEFT, '6', ircut_bullet_left},
    {TXT_MENU_ICR_BULLET_RIGHT, '7', ircut_bullet_right},
    {TXT_MENU_ICR_DOME_BOTH, '8', ircut_dome_both},
    {TXT_MENU_ICR_DOME_LEFT, '9', ircut_dome_left},
    {TXT_MENU_ICR_DOME_RIGHT, 'a', ircut_dome_right},
    {TXT_MENU_FRONT_RESET, 'b', front_reset_pin_test},
    {TXT_MENU_RESTORE, 'c', restore_pin_test},
    {TXT_MENU_SD, 'd', sd_test},
    {TXT_MENU_INFO, 'n', device_info},
    {TXT_MENU_HELP, 'h', show_menu},
    {TXT_MENU_QUIT, MENU_KEY_QUIT, nullptr},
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
