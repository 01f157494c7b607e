// Opening the RS-485 port's serial driver and setting its line.
#include "uart.h"

#include <fcntl.h>
#include <sys/ioctl.h>

int open_uart()
{
    return open(UART_DEVICE, O_RDWR);
}

int uart_set_line(int fd, const uart_line_params *line)
{
    return ioctl(fd, UART_SET_LINE, line);
}
