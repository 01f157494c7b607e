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

// For pt's fatal-signal handlers (async-signal-safe): while the RS-485 test has the port
// released, close it and run the retake command, and wait for it.
void rs485_hand_back_from_signal();

// True once a test found standard input at its end or unreadable; the menu then ends as it
// does at the end of its input.
bool operator_input_gone();
