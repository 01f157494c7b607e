// RTC pace: six readings one second apart; the seconds field must advance by 5 or 6.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "checks.h"
#include "menu.h"
#include "pause.h"
#include "rtc.h"
#include "tests.h"
#include "texts.h"

// Prints each reading, but only the seconds fields of the first and last go to rtc_pace_ok; a
// failed open or read ends the test with its own line and no pace verdict.
static constexpr unsigned RTC_READ_INTERVAL_S = 1;

void rtc_test()
{
    rtc_time tm;
    memset(&tm, 0, sizeof tm);
    puts(TXT_RTC_BEGIN);
    int fd = open_rtc();
    if (fd < 0) {
        puts(TXT_RTC_OPEN_FAILED);
        return;
    }
    int first_sec = 0;
    for (int n = 1; n <= RTC_READINGS; ++n) {
        if (rtc_read_time(fd, &tm) < 0) {
            close(fd);
            puts(TXT_RTC_READ_FAILED);
            return;
        }
        // With seconds reading 58, 59, 0, 1, 2, 3 the pair judged is 58 and 3.
        if (n == 1) first_sec = tm.tm_sec;
        printf(TXT_RTC_READING, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
               tm.tm_sec);
        pause_seconds(RTC_READ_INTERVAL_S);
    }
    close(fd);
    puts(rtc_pace_ok(first_sec, tm.tm_sec) ? TXT_RTC_PASS : TXT_RTC_FAIL);
}
