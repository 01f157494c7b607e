// The Linux real-time clock (/dev/rtc).
#pragma once

#include <linux/rtc.h>

constexpr const char *RTC_DEVICE = "/dev/rtc";

// The clock opened read-write; -1 with errno on failure (the caller reports it).
int open_rtc();
// RTC_RD_TIME; the driver's result as it comes.
int rtc_read_time(int fd, rtc_time *tm);
