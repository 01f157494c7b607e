// Alarm loopback: each output is wired back to the input of its pair.
#include <cerrno>
#include <cstdio>
#include <sys/select.h>
#include <unistd.h>

#include "menu.h"
#include "owned.h"
#include "pause.h"
#include "pexio.h"
#include "tests.h"
#include "texts.h"

static constexpr useconds_t ALARM_SETTLE_US = 500000;
static constexpr unsigned ALARM_TRIGGER_POLL_S = 1;
// A driver that keeps refusing would otherwise hold the trigger test (and the menu) forever.
static constexpr int ALARM_MAX_FAILED_IN_ROW = 10;

struct alarm_half {
    uint32_t out_level;
    const char *state;
    // The two failure lines differ by this space before the colon.
    const char *value_gap;
};

static const alarm_half ALARM_HALVES[] = {{1, TXT_ALARM_STATE_TRIGGERED, ""},
                                          {0, TXT_ALARM_STATE_RELEASED, " "}};

static bool alarm_cycle(int fd, gpio_arg *alarm_in, gpio_arg *alarm_out, unsigned pair)
{
    for (const alarm_half &half : ALARM_HALVES) {
        alarm_out->value = half.out_level;
        if (gpio_set_value(fd, alarm_out) != 0) {
            printf(TXT_ALARM_SET_FAILED, pair, half.state);
            return false;
        }
        pause_microseconds(ALARM_SETTLE_US);
        if (gpio_get_value(fd, alarm_in) != 0) {
            printf(TXT_ALARM_READ_FAILED, pair, half.state, pair);
            return false;
        }
        // The input reads inverted: the output's own level on it fails the half.
        if (alarm_in->value == half.out_level) {
            printf(TXT_ALARM_VALUE_WRONG, pair, pair, half.value_gap, alarm_in->value);
            return false;
        }
    }
    printf(TXT_ALARM_CYCLE_PASS, pair, pair);
    return true;
}

static int alarm_set_directions(int fd, gpio_arg *alarm_in, gpio_arg *alarm_out)
{
    if (gpio_set_dir_input(fd, alarm_in) != 0) {
        printf(TXT_ALARM_DIR_IN_FAILED, alarm_in->pin);
        return -1;
    }
    if (gpio_set_dir_output(fd, alarm_out) != 0) {
        printf(TXT_ALARM_DIR_OUT_FAILED, alarm_out->pin);
        return -1;
    }
    return 0;
}

static int alarm_loop_test(int fd, unsigned in_pin, unsigned out_pin, unsigned pair)
{
    gpio_arg alarm_in = {in_pin, 0};
    gpio_arg alarm_out = {out_pin, 0};
    if (alarm_set_directions(fd, &alarm_in, &alarm_out) != 0) return -1;

    int failed = 0;
    for (int cycle = 0; cycle < ALARM_CYCLES; ++cycle)
        if (!alarm_cycle(fd, &alarm_in, &alarm_out, pair)) ++failed;

    printf(TXT_ALARM_END, pair, pair);
    if (failed == 0)
        printf(TXT_ALARM_ALL_PASS, pair, pair);
    else
        printf(TXT_ALARM_TOTALS, pair, pair, ALARM_CYCLES - failed, failed);
    return 0;
}

static bool input_gone = false;

bool operator_input_gone()
{
    return input_gone;
}

// The pause between trigger polls; a line typed on standard input (Enter) during it ends
// the wait, so an input that never triggers does not hold the menu. Input at its end or
// unreadable ends it too: nobody can answer any more, and the wait would never end.
static bool operator_gave_up(unsigned seconds)
{
    fd_set in;
    timeval wait = {static_cast<time_t>(seconds), 0};
    int ready;
    // A signal does not shorten the pause: Linux leaves the time still to wait in `wait`.
    do {
        FD_ZERO(&in);
        FD_SET(STDIN_FILENO, &in);
        ready = select(STDIN_FILENO + 1, &in, nullptr, nullptr, &wait);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return false;
    if (ready > 0) {
        char line[64];
        ssize_t got;
        do {
            got = read(STDIN_FILENO, line, sizeof line);
        } while (got < 0 && errno == EINTR);
        if (got > 0) return true;
    }
    input_gone = true;
    return true;
}

enum class trigger_wait { triggered, gave_up };

static trigger_wait alarm_wait_trigger(int fd, gpio_arg *alarm_in, unsigned pair, int *failures,
                                       int *failed_in_row)
{
    for (;;) {
        if (gpio_get_value(fd, alarm_in) != 0) {
            printf(TXT_ALARM_TRIGGER_READ_FAILED, pair, pair);
            ++*failures;
            if (++*failed_in_row >= ALARM_MAX_FAILED_IN_ROW) return trigger_wait::gave_up;
        } else if (alarm_in->value != 1) {
            return trigger_wait::triggered;
        } else {
            *failed_in_row = 0;
        }
        if (operator_gave_up(ALARM_TRIGGER_POLL_S)) return trigger_wait::gave_up;
    }
}

static bool alarm_pulse_train(int fd, gpio_arg *alarm_out, unsigned pair)
{
    for (int pulse = 0; pulse < ALARM_PULSES; ++pulse) {
        static const uint32_t levels[] = {1, 0};
        for (uint32_t level : levels) {
            alarm_out->value = level;
            if (gpio_set_value(fd, alarm_out) != 0) {
                printf(TXT_ALARM_TRIGGER_SET_FAILED, pair);
                return false;
            }
            pause_microseconds(ALARM_SETTLE_US);
        }
    }
    return true;
}

static int alarm_trigger_test(int fd, unsigned in_pin, unsigned out_pin, unsigned pair)
{
    gpio_arg alarm_in = {in_pin, 0};
    gpio_arg alarm_out = {out_pin, 0};
    if (alarm_set_directions(fd, &alarm_in, &alarm_out) != 0) return -1;

    int failures = 0;
    int failed_in_row = 0;
    for (;;) {
        if (alarm_wait_trigger(fd, &alarm_in, pair, &failures, &failed_in_row) !=
            trigger_wait::triggered)
            break;
        if (alarm_pulse_train(fd, &alarm_out, pair)) {
            if (failures == 0) {
                printf(TXT_ALARM_ALL_PASS, pair, pair);
                return 0;
            }
            break;
        }
        ++failures;
        if (++failed_in_row >= ALARM_MAX_FAILED_IN_ROW) break;
    }
    printf(TXT_ALARM_TRIGGER_FAIL, pair, pair);
    return 0;
}

void alarm_test_1in1out()
{
    unique_fd driver(open_pexio());
    if (!driver) return;
    int fd = driver.get();
    boot_parms bp;
    if (load_boot_parms(fd, &bp) == -1) return;
    int rc = in_trigger_test_set(board_type_id(bp))
                 ? alarm_trigger_test(fd, pins.alarm_in_pin[0], pins.alarm_out_pin[0], 1)
                 : alarm_loop_test(fd, pins.alarm_in_pin[0], pins.alarm_out_pin[0], 1);
    if (rc == -1) puts(TXT_ALARM_PAIR1_FAILED);
}

void alarm_test_2in2out()
{
    unique_fd driver(open_pexio());
    if (!driver) return;
    int fd = driver.get();
    if (alarm_loop_test(fd, pins.alarm_in_pin[0], pins.alarm_out_pin[0], 1) == -1)
        puts(TXT_ALARM_PAIR1_FAILED);
    if (alarm_loop_test(fd, pins.alarm_in_pin[1], pins.alarm_out_pin[1], 2) == -1)
        puts(TXT_ALARM_PAIR2_FAILED);
}
