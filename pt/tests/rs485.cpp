// RS-485 send test. The main application owns the port; it is asked to let go of it first
// and to take it back on every path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "pause.h"
#include "tests.h"
#include "uart.h"

static constexpr const char *RS485_RELEASE_CMD = "setSerial485Status 0";
static constexpr const char *RS485_RETAKE_CMD = "setSerial485Status 1";
static constexpr int RS485_SENDS = 5;
static constexpr unsigned RS485_SEND_INTERVAL_S = 2;
static constexpr unsigned RS485_HANDOVER_PAUSE_S = 1;

// Two Pelco-P frames for address 0: pan left at speed 0x1B, then stop.
static const uint8_t RS485_TEST_FRAME[16] = {0xA0, 0x00, 0x00, 0x04, 0x1B, 0x00, 0xAF, 0x10,
                                             0xA0, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xAF, 0x00};

// The command's status does not matter: the test runs whether or not the hand-over worked.
static void run_handover(const char *command)
{
    fflush(stdout);
    int status = system(command);
    (void)status;
}

void rs485_test()
{
    run_handover(RS485_RELEASE_CMD);
    pause_seconds(RS485_HANDOVER_PAUSE_S);
    int fd = open_uart();
    if (fd == -1) {
        puts("RS485设备不存在");
        pause_seconds(RS485_HANDOVER_PAUSE_S);
        run_handover(RS485_RETAKE_CMD);
        return;
    }
    puts("485设备打开成功.");
    uart_line_params line = {{9600, 3, 0, 0, 0}};
    uart_set_line(fd, &line);
    puts("==============485测试开始==============");
    int failures = 0;
    for (int i = 0; i < RS485_SENDS; ++i) {
        if (write(fd, RS485_TEST_FRAME, sizeof RS485_TEST_FRAME) ==
            static_cast<ssize_t>(sizeof RS485_TEST_FRAME)) {
            puts("RS485发送成功....");
            pause_seconds(RS485_SEND_INTERVAL_S);
        } else {
            puts("RS485发送失败...");
            ++failures;
        }
    }
    puts("==============485测试完毕==============");
    printf("测试总计:错误次数%d\n", failures);
    if (failures == 0) puts("!!!485测试全部成功!!!");
    close(fd);
    pause_seconds(RS485_HANDOVER_PAUSE_S);
    run_handover(RS485_RETAKE_CMD);
}
