// The serial driver of the RS-485 port (/dev/uart1).
#pragma once

#include <cstdint>

constexpr const char *UART_DEVICE = "/dev/uart1";
constexpr unsigned long UART_SET_LINE = 0x40045501;

// The driver's line settings: bit rate, then four words of its own.
struct uart_line_params {
    uint32_t words[5];
};

// The port opened read-write; -1 with errno on failure (the caller reports it).
int open_uart();
// UART_SET_LINE; the driver's result as it comes.
int uart_set_line(int fd, const uart_line_params *line);
