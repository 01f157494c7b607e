// Placeholders until the hardware tests land.
#include <cstdio>

#include "tests.h"

// Answers a call to a menu test with one error line and touches no hardware. The definitions share
// their names with the real tests, so a program links one set or the other; part_line records the
// line as a failure.
static void not_available() { puts("<PT> ERR:test not available in this build"); }

void test_all() { not_available(); }
void alarm_test_1in1out() { not_available(); }
void alarm_test_2in2out() { not_available(); }
void rs485_test() { not_available(); }
void rtc_test() { not_available(); }
void ircut_bullet_both() { not_available(); }
void ircut_bullet_left() { not_available(); }
void ircut_bullet_right() { not_available(); }
void ircut_dome_both() { not_available(); }
void ircut_dome_left() { not_available(); }
void ircut_dome_right() { not_available(); }
void front_reset_pin_test() { not_available(); }
void restore_pin_test() { not_available(); }
void sd_test() { not_available(); }
void device_info() { not_available(); }
