// The device requests (ioctl) of the driver, the clock and the serial port.
#include "sim.h"

#include <string.h>
#include <sys/ioctl.h>

namespace sim
{

namespace
{

// Answers ioctl on the simulated devices. sim_ioctl picks a handler by the kind of the open file,
// and each handler describes the request in a call object, gives a refusal precedence over its own
// errors, and then acts. GPIO requests read and write the shared pins table, where a level set on
// one pin can show up on another. Clock requests compute a time from clock_state and the number of
// readings so far.
uint32_t read_pin(uint32_t pin)
{
    // The index is not checked here; pexio_ioctl rejects pins from PIN_COUNT up before it calls.
    pin_state &p = pins[pin];
    switch (p.mode) {
    case P_FOLLOW: return p.level != 0 ? 1 : 0;
    case P_INVERTED: return p.level != 0 ? 0 : 1;
    // Gives the inverse of the level last set on the source pin, not on this one.
    case P_LOOPBACK: return pins[p.source].level != 0 ? 0 : 1;
    case P_STUCK: return p.stuck;
    case P_SEQ: {
        uint32_t v = p.seq[p.seq_i];
        // Stops at the last entry, which then repeats: a sequence 1, 0 reads as 1, 0, 0, 0.
        if (p.seq_i + 1 < p.seq_n) ++p.seq_i;
        return v;
    }
    }
    return 0;
}

const char *pexio_request_name(unsigned long request)
{
    switch (request) {
    case PEXIO_GET_BOOT_PARMS: return "GET_BOOT_PARMS";
    case PEXIO_GPIO_GET: return "GPIO_GET";
    case PEXIO_GPIO_SET: return "GPIO_SET";
    case PEXIO_GPIO_DIR: return "GPIO_DIR";
    case PEXIO_GPIO_DIR_OUT: return "GPIO_DIR_OUT";
    case PEXIO_ICR_DAY: return "ICR_DAY";
    case PEXIO_ICR_NIGHT: return "ICR_NIGHT";
    }
    return nullptr;
}

constexpr unsigned long ICR_STEPS_MAX = 1000;

long pexio_ioctl(const char *path, unsigned long request, unsigned long arg)
{
    const char *name = pexio_request_name(request);
    auto *rec = reinterpret_cast<gpio_record *>(arg);
    bool gpio = request == PEXIO_GPIO_GET || request == PEXIO_GPIO_SET ||
                request == PEXIO_GPIO_DIR || request == PEXIO_GPIO_DIR_OUT;
    // begin() needs the pin before the null check further down, so a null record is handled here
    // too. -1 stands for no pin.
    long pin = gpio && rec != nullptr ? static_cast<long>(rec->pin) : -1;
    call c;
    begin(c, "ioctl", name, pin, path);
    if (name == nullptr) {
        c.body.add("ioctl %s 0x%lx arg=0x%lx", path, request, arg);
        return c.refused() ? c.refuse() : c.fail(ENOTTY);
    }
    c.body.add("ioctl %s %s", path, name);
    if (request == PEXIO_ICR_DAY || request == PEXIO_ICR_NIGHT) {
        c.body.add(" steps=%lu", arg);
        if (c.refused()) return c.refuse();
        // Steps from 1 to 1000 are accepted; 0 and 1001 both give EINVAL.
        return arg == 0 || arg > ICR_STEPS_MAX ? c.fail(EINVAL) : c.done(0);
    }
    if (reinterpret_cast<void *>(arg) == nullptr) return c.refused() ? c.refuse() : c.fail(EFAULT);
    if (request == PEXIO_GET_BOOT_PARMS) {
        if (c.refused()) return c.refuse();
        memcpy(reinterpret_cast<void *>(arg), boot_record, sizeof boot_record);
        return c.done(0);
    }
    c.body.add(" pin=%u", rec->pin);
    // A read has no value yet, so its value is added after read_pin, and a GPIO_DIR request shows
    // none.
    if (request != PEXIO_GPIO_GET && request != PEXIO_GPIO_DIR) c.body.add(" value=%u", rec->value);
    if (c.refused()) return c.refuse();
    if (rec->pin >= PIN_COUNT) return c.fail(EINVAL);
    if (request == PEXIO_GPIO_GET) {
        rec->value = read_pin(rec->pin);
        c.body.add(" value=%u", rec->value);
    } else if (request == PEXIO_GPIO_SET) {
        // Stores the value whatever the pin's mode; the mode matters only when a pin is read.
        pins[rec->pin].level = rec->value;
    }
    return c.done(0);
}

time_t clock_reading()
{
    // Counts the readings completed before this one, so the first sees 0. The caller raises it
    // afterwards.
    long n = clock_state.readings;
    switch (clock_state.mode) {
    case R_REAL:
        // The first reading anchors the clock, so it returns start exactly; one taken 2500 ms
        // later returns start + 2.
        if (n == 0) clock_state.first_ms = now_ms();
        return clock_state.start + (now_ms() - clock_state.first_ms) / 1000;
    // With start 1000 and step 5, the readings are 1000, 1005, 1010.
    case R_STEP: return clock_state.start + n * clock_state.step;
    case R_SECONDS: {
        tm t;
        gmtime_r(&clock_state.start, &t);
        // Only the seconds change; date, hour and minute stay those of start. After the list runs
        // out its last entry repeats, so the list needs at least one.
        t.tm_sec = clock_state.seconds[n < clock_state.seconds_n ? n : clock_state.seconds_n - 1];
        return timegm(&t);
    }
    }
    return clock_state.start;
}

long rtc_ioctl(const char *path, unsigned long request, unsigned long arg)
{
    call c;
    begin(c, "ioctl", request == RTC_RD_TIME ? "RTC_RD_TIME" : nullptr, -1, path);
    if (request != RTC_RD_TIME) {
        c.body.add("ioctl %s 0x%lx arg=0x%lx", path, request, arg);
        return c.refused() ? c.refuse() : c.fail(ENOTTY);
    }
    c.body.add("ioctl %s RTC_RD_TIME", path);
    if (c.refused()) return c.refuse();
    auto *out = reinterpret_cast<rtc_record *>(arg);
    if (out == nullptr) return c.fail(EFAULT);
    time_t now = clock_reading();
    // Counted only here, so a refused call or a null pointer does not use up a step of the clock.
    ++clock_state.readings;
    tm t;
    gmtime_r(&now, &t);
    *out = rtc_record{t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                      t.tm_year, t.tm_wday, t.tm_yday, 0};
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
    c.body.add(" time=%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec);
    return c.done(0);
}

long uart_ioctl(const char *path, unsigned long request, unsigned long arg)
{
    call c;
    begin(c, "ioctl", request == UART_SET_LINE ? "UART_SET_LINE" : nullptr, -1, path);
    if (request != UART_SET_LINE) {
        c.body.add("ioctl %s 0x%lx arg=0x%lx", path, request, arg);
        return c.refused() ? c.refuse() : c.fail(ENOTTY);
    }
    c.body.add("ioctl %s UART_SET_LINE", path);
    auto *line = reinterpret_cast<const uart_line_record *>(arg);
    // Checked before the words are read for the call's text; a refusal still comes ahead of
    // EFAULT.
    if (line == nullptr) return c.refused() ? c.refuse() : c.fail(EFAULT);
    c.body.add(" words=%u,%u,%u,%u,%u", line->words[0], line->words[1], line->words[2],
               line->words[3], line->words[4]);
    if (c.refused()) return c.refuse();
    // The line settings are accepted and recorded in the text, but nothing is stored from them.
    return c.done(0);
}

} // namespace

long sim_ioctl(int fd, unsigned long request, unsigned long arg)
{
    // fd must be a tracked descriptor, which the ioctl entry point has checked, because it indexes
    // the table directly.
    const open_file &f = files[fd];
    switch (f.what) {
    case K_PEXIO: return pexio_ioctl(f.path, request, arg);
    case K_RTC: return rtc_ioctl(f.path, request, arg);
    case K_UART: return uart_ioctl(f.path, request, arg);
    default: break;
    }
    call c;
    begin(c, "ioctl", nullptr, -1, f.path);
    c.body.add("ioctl %s 0x%lx arg=0x%lx", f.path, request, arg);
    if (c.refused()) return c.refuse();
    // The card node supports no requests; other remaining kinds pass theirs on to the C library
    // with the same descriptor.
    if (f.what == K_CARD_NODE) return c.fail(ENOTTY);
    long r = real.ioctl(fd, request, arg);
    c.err = errno;
    return c.done(r);
}

} // namespace sim
