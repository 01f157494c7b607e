// The menu tests: no arguments, no result; each reports on standard output itself.
#pragma once

void test_all();
void alarm_test_1in1out();
void alarm_test_2in2out();
void rs485_test();
void rtc_test();
void ircut_bullet_both();
void ircut_bullet_left();
void ircut_bullet_right();
void ircut_dome_both();
void ircut_dome_left();
void ircut_dome_right();
void front_reset_pin_test();
void restore_pin_test();
void sd_test();
void device_info();
