// Single GPIO lines: the restore-defaults input and the front-end chip's reset output.
#include <cstdio>
#include <unistd.h>

#include "pause.h"
#include "pexio.h"
#include "tests.h"

static constexpr int RESTORE_READS = 5;
static constexpr int FRONT_CYCLES = 5;
static constexpr unsigned PIN_SETTLE_S = 1;

void restore_pin_test()
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts("\n=================恢复设备缺省参数引脚测试开始=================\n");
    gpio_arg restore = {pins.restore_pin, 0};
    if (gpio_set_dir_input(fd, &restore) != 0) {
        puts("初始化恢复设备缺省参数引脚测试失败(PEXIO_GPIO_DIR ERR)");
        close(fd);
        return;
    }
    int failures = 0;
    for (int i = 0; i < RESTORE_READS; ++i) {
        if (gpio_get_value(fd, &restore) != 0) {
            puts("恢复设备缺省参数引脚测试失败");
            ++failures;
            continue;
        }
        printf("恢复设备缺省参数引脚测试成功.Read value = %d\n", static_cast<int>(restore.value));
        pause_seconds(PIN_SETTLE_S);
    }
    puts("\n=================恢复设备缺省参数引脚测试结束=================");
    if (failures == 0)
        puts("!!!测试完全成功!!!");
    else
        printf("总计:成功次数=%d，失败次数=%d\n", RESTORE_READS - failures, failures);
    close(fd);
}

struct front_half {
    uint32_t level;
    const char *name;
};

static const front_half FRONT_HALVES[] = {{1, "高电平"}, {0, "低电平"}};

// One high half and one low half; any failed check fails the cycle once.
static bool front_reset_cycle(int fd, gpio_arg *front_data)
{
    bool ok = true;
    for (const front_half &half : FRONT_HALVES) {
        front_data->value = half.level;
        if (gpio_set_value(fd, front_data) != 0) {
            printf("设置前端芯片复位引脚为%s失败(gpio_set_value ERR).\n", half.name);
            return false;
        }
        pause_seconds(PIN_SETTLE_S);
        if (gpio_get_value(fd, front_data) != 0) {
            puts("读取前端芯片复位引脚测试失败(gpio_get_value ERR).");
            return false;
        }
        if (front_data->value == half.level) {
            printf("前端芯片复位引脚测试成功，读取front_data.value = %u\n", front_data->value);
        } else {
            printf("前端芯片复位引脚测试失败,应该为%s，读取front_data.value = %u\n", half.name,
                   front_data->value);
            ok = false;
        }
    }
    return ok;
}

void front_reset_pin_test()
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts("\n================前端芯片复位引脚测试开始================\n");
    gpio_arg front_data = {pins.front_reset_pin, 0};
    if (gpio_set_dir_output(fd, &front_data) != 0) {
        puts("初始化前端芯片复位引脚失败(gpio_set_dir_output ERR).");
        close(fd);
        return;
    }
    int failed = 0;
    for (int cycle = 0; cycle < FRONT_CYCLES; ++cycle)
        if (!front_reset_cycle(fd, &front_data)) ++failed;
    puts("\n================前端芯片复位引脚测试结束================");
    if (failed == 0)
        puts("!!!测试完全成功!!!");
    else
        printf("总计:成功次数=%d,失败次数=%d\n", FRONT_CYCLES - failed, failed);
    close(fd);
}
