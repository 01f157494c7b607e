// Opening and reading the real-time clock.
#include "rtc.h"

#include <fcntl.h>
#include <sys/ioctl.h>

static_assert(RTC_RD_TIME == 0x80247009, "the clock record is nine ints");

int open_rtc()
{
    return open(RTC_DEVICE, O_RDWR);
}

int rtc_read_time(int fd, rtc_time *tm)
{
    return ioctl(fd, RTC_RD_TIME, tm);
}
