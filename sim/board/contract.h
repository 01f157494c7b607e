// The board's driver interfaces as the drivers define them: request numbers and record layouts.
// Written out here on purpose, independent of pt's own header, so that a wrong constant in pt
// makes a test fail instead of being agreed with.
#pragma once

#include <linux/ioctl.h>
#include <stdint.h>

namespace board
{

// Peripheral I/O driver, /dev/pexio: type byte 'h', every argument word-sized.
constexpr unsigned long PEXIO_GET_BOOT_PARMS = _IOR('h', 0x01, uint32_t);
constexpr unsigned long PEXIO_GPIO_GET = _IOR('h', 0x0b, uint32_t);
constexpr unsigned long PEXIO_GPIO_SET = _IOW('h', 0x0c, uint32_t);
constexpr unsigned long PEXIO_GPIO_DIR = _IOW('h', 0x0d, uint32_t);
constexpr unsigned long PEXIO_GPIO_DIR_OUT = _IOW('h', 0x0e, uint32_t);
constexpr unsigned long PEXIO_ICR_DAY = _IOW('h', 0x31, uint32_t);
constexpr unsigned long PEXIO_ICR_NIGHT = _IOW('h', 0x32, uint32_t);
static_assert(PEXIO_GET_BOOT_PARMS == 0x80046801 && PEXIO_GPIO_GET == 0x8004680b &&
              PEXIO_GPIO_SET == 0x4004680c && PEXIO_GPIO_DIR == 0x4004680d &&
              PEXIO_GPIO_DIR_OUT == 0x4004680e && PEXIO_ICR_DAY == 0x40046831 &&
              PEXIO_ICR_NIGHT == 0x40046832);

// Argument of the GPIO requests: two native words.
struct gpio_record {
    uint32_t pin;
    uint32_t value;
};

// The board parameter record handed out by PEXIO_GET_BOOT_PARMS, little-endian.
constexpr int BOOT_RECORD_SIZE = 256;
constexpr int BOOT_BOARD_TYPE_HI = 28; // u16
constexpr int BOOT_AUDIO_SUPPORT = 86;
constexpr int BOOT_LOCAL_OUTPUT = 93;
constexpr int BOOT_VIDEOIN_TYPE = 94;
constexpr int BOOT_IR_SUPPORT = 97;
constexpr int BOOT_WIFI_SUPPORT = 98;
constexpr int BOOT_LENS_TYPE = 99;
constexpr int BOOT_BOARD_TYPE_LO = 100; // u16

// Linux RTC, /dev/rtc.
struct rtc_record {
    int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
constexpr unsigned long RTC_RD_TIME = _IOR('p', 0x09, rtc_record);
static_assert(RTC_RD_TIME == 0x80247009);

// Serial driver of the RS-485 port, /dev/uart1: the size field says 4, the record is 5 words.
struct uart_line_record {
    uint32_t words[5];
};
constexpr unsigned long UART_SET_LINE = _IOW('U', 0x01, uint32_t);
static_assert(UART_SET_LINE == 0x40045501);

} // namespace board
