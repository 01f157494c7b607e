// IR-cut filter motor: bullet boards through the driver's own drive, dome boards by GPIO pulses.
#include <cstdio>
#include <unistd.h>

#include "pause.h"
#include "pexio.h"
#include "tests.h"
#include "texts.h"

static constexpr int IRCUT_STEPS = 10;
static constexpr useconds_t IRCUT_PULSE_US = 500000;
static constexpr unsigned IRCUT_BOTH_PAUSE_S = 1;

void ircut_bullet_left()
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts(TXT_ICR_LEFT_BEGIN);
    int rc = day_icr(fd, IRCUT_STEPS);
    close(fd);
    if (rc != 0) printf(TXT_ICR_DAY_STEPS_FAILED, IRCUT_STEPS);
}

void ircut_bullet_right()
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts(TXT_ICR_RIGHT_BEGIN);
    night_icr(fd, IRCUT_STEPS);
    close(fd);
}

void ircut_bullet_both()
{
    ircut_bullet_left();
    pause_seconds(IRCUT_BOTH_PAUSE_S);
    ircut_bullet_right();
}

// A failed write is reported by gpio_set_value; the pulse goes on so the timing stays.
static void ircut_dome_pulse(unsigned pin, const char *start_line, const char *end_line)
{
    int fd = open_pexio();
    if (fd < 0) return;
    puts(start_line);
    gpio_arg high = {pin, 1};
    gpio_arg low = {pin, 0};
    gpio_set_value(fd, &high);
    pause_microseconds(IRCUT_PULSE_US);
    gpio_set_value(fd, &low);
    pause_microseconds(IRCUT_PULSE_US);
    puts(end_line);
    close(fd);
}

void ircut_dome_left()
{
    ircut_dome_pulse(pins.ircut_left_pin, TXT_ICR_LEFT_BEGIN, TXT_ICR_LEFT_DONE);
}

void ircut_dome_right()
{
    ircut_dome_pulse(pins.ircut_right_pin, TXT_ICR_RIGHT_BEGIN, TXT_ICR_RIGHT_DONE);
}

void ircut_dome_both()
{
    ircut_dome_left();
    ircut_dome_right();
}
