// Single GPIO lines: the restore-defaults input and the front-end chip's reset output.
#include <cstdio>
#include <unistd.h>

#include "menu.h"
#include "pause.h"
#include "pexio.h"
#include "tests.h"
#include "texts.h"

// Tests two single lines through the pexio driver, each opening it, setting the pin's direction,
// looping a fixed number of times and closing it on every path after a successful open. The input
// test only samples and prints; the output test drives each level and reads it back. A failure
// inside a loop is counted and the loop goes on.
static constexpr unsigned PIN_SETTLE_S = 1;

void restore_pin_test()
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts(TXT_RESTORE_BEGIN);
    gpio_arg restore = {pins.restore_pin, 0};
    if (gpio_set_dir_input(fd, &restore) != 0) {
        puts(TXT_RESTORE_DIR_FAILED);
        close(fd);
        return;
    }
    int failures = 0;
    for (int i = 0; i < RESTORE_READS; ++i) {
        if (gpio_get_value(fd, &restore) != 0) {
            puts(TXT_RESTORE_READ_FAILED);
            ++failures;
            continue;
        }
        // The level is printed, not judged: only failed reads count as failures, and those skip
        // the pause below.
        printf(TXT_RESTORE_READ, static_cast<int>(restore.value));
        pause_seconds(PIN_SETTLE_S);
    }
    puts(TXT_RESTORE_END);
    if (failures == 0)
        puts(TXT_PINS_ALL_PASS);
    else
        printf(TXT_RESTORE_TOTALS, RESTORE_READS - failures, failures);
    close(fd);
}

struct front_half {
    uint32_t level;
    const char *name;
};

static const front_half FRONT_HALVES[] = {{1, TXT_FRONT_LEVEL_HIGH}, {0, TXT_FRONT_LEVEL_LOW}};

// One high half and one low half; any failed check fails the cycle once.
static bool front_reset_cycle(int fd, gpio_arg *front_data)
{
    bool ok = true;
    for (const front_half &half : FRONT_HALVES) {
        // The same gpio_arg carries the level out and the reading back, so value is set anew for
        // each half and compared with half.level.
        front_data->value = half.level;
        if (gpio_set_value(fd, front_data) != 0) {
            printf(TXT_FRONT_SET_FAILED, half.name);
            // A failed call ends the cycle at once, while a wrong level still lets the other half
            // run.
            return false;
        }
        pause_seconds(PIN_SETTLE_S);
        if (gpio_get_value(fd, front_data) != 0) {
            puts(TXT_FRONT_READ_FAILED);
            return false;
        }
        if (front_data->value == half.level) {
            printf(TXT_FRONT_MATCH, front_data->value);
        } else {
            printf(TXT_FRONT_WRONG, half.name, front_data->value);
            ok = false;
        }
    }
    return ok;
}

void front_reset_pin_test()
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts(TXT_FRONT_BEGIN);
    gpio_arg front_data = {pins.front_reset_pin, 0};
    if (gpio_set_dir_output(fd, &front_data) != 0) {
        puts(TXT_FRONT_DIR_FAILED);
        close(fd);
        return;
    }
    int failed = 0;
    for (int cycle = 0; cycle < FRONT_CYCLES; ++cycle)
        if (!front_reset_cycle(fd, &front_data)) ++failed;
    puts(TXT_FRONT_END);
    if (failed == 0)
        puts(TXT_PINS_ALL_PASS);
    else
        printf(TXT_FRONT_TOTALS, FRONT_CYCLES - failed, failed);
    close(fd);
}
