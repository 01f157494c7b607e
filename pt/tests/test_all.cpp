// Key 0: the tests that need no choice of board family, in a row, each with its own verdict.
#include "tests.h"

void test_all()
{
    alarm_test_1in1out();
    rs485_test();
    rtc_test();
    sd_test();
}
