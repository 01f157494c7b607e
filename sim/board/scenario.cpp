// The scenario: the board's state, read from the scenario file at start-up, and the start and
// end of the library in a process.
#include "sim.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace sim
{

// The globals here have constant initial values, so they are usable before constructors run;
// start() needs that, as on_load() calls it while the library is loading.
pin_state pins[PIN_COUNT];

uint8_t boot_record[BOOT_RECORD_SIZE];

clock_settings clock_state;

long uart_results[LIST_MAX];
int uart_results_n, uart_results_i;

unsigned long long fs_bsize = 4096, fs_blocks = 1947136, fs_bavail = 1900000;
// The card directive accepts only 0 and up, so -1 can only mean that no such line was read.
long long drop_after = -1;
bool mounted;
char card_dir[PATH_MAX];

fail_rule rules[RULE_MAX];
int rule_count;

// Negative means tracing is off: trace_line() and trace_frame() then return at once.
int trace_fd = -1;
// begin() increments this before using it, so the first simulated call is number 1; trace_frame()
// writes 0 in that column.
long call_seq;
// Stays "-" when no scenario file is given, and is printed that way in the start line of the
// trace.
const char *scenario_name = "-";

// Milliseconds on the monotonic clock, which a change of the wall clock does not move. 12 s and
// 345678901 ns give 12345. The value is useful for differences, not as a date.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The LL factor makes the product 64 bits wide even where time_t is narrower.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------- start-up

namespace
{

// Ends the process on the first bad scenario line, so the parsers may store values before they
// have checked the whole line: a half-filled rule or pin is never used.
[[noreturn]] void scenario_error(int line, const char *what, const char *word)
{
    fprintf(stderr, "sim/board: %s:%d: %s%s%s\n", scenario_name, line, what, word ? ": " : "",
            word ? word : "");
    // _exit() skips destructors, so on_unload() writes no end line for a run that did not start.
    _exit(125);
}

// Accepts decimal or 0x hexadecimal with an optional minus, and only if the whole word is used up.
// *out is written on success alone.
bool parse_number(const char *s, long long *out)
{
    if (s == nullptr || *s == '\0') return false;
    const char *digits = s;
    bool negative = false;
    if (*digits == '-') {
        negative = true;
        ++digits;
    }
    // The base is chosen here, not by strtoull(), so a leading zero does not mean octal: "010" is
    // 10.
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    if (*digits == '\0') return false;
    char *end;
    // strtoull() sets errno on overflow but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    unsigned long long v = strtoull(digits, &end, base);
    // strtoull() takes a sign of its own; without the last two tests "--5" and "0x-5" would pass.
    if (*end != '\0' || errno != 0 || *digits == '-' || *digits == '+') return false;
    *out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

// Returns a number within lo..hi, both included, or ends the process. Callers rely on the range
// when they narrow the result to a smaller type or use it as an index. A null s is reported as a
// bad number.
long long number(int line, const char *s, long long lo, long long hi)
{
    long long v;
    if (!parse_number(s, &v) || v < lo || v > hi) scenario_error(line, "bad number", s);
    return v;
}

// A comma-separated list of numbers; returns how many.
int number_list(int line, const char *s, long *out, long long lo, long long hi)
{
    if (s == nullptr) scenario_error(line, "missing list", nullptr);
    // strtok_r() writes into its input, and s must stay whole for the error messages.
    char copy[512];
    snprintf(copy, sizeof copy, "%s", s);
    int n = 0;
    char *save = nullptr;
    // strtok_r() skips empty items, so "1,,2" yields two numbers and "," yields none, which the
    // check after the loop refuses.
    for (char *item = strtok_r(copy, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        // Tested before the store, so out needs room for LIST_MAX items and no more.
        if (n == LIST_MAX) scenario_error(line, "list too long", s);
        out[n++] = static_cast<long>(number(line, item, lo, hi));
    }
    if (n == 0) scenario_error(line, "empty list", s);
    return n;
}

// Takes a number or a symbolic name: "5" is returned directly, while "EIO" is found by asking the
// C library for the name of each value in turn. The name must be spelled as strerrorname_np()
// gives it. 0 fits neither way and is refused.
int errno_value(int line, const char *s)
{
    long long v;
    if (parse_number(s, &v) && v > 0 && v < 4096) return static_cast<int>(v);
    for (int e = 1; e < 4096; ++e) {
        const char *name = strerrorname_np(e);
        if (name != nullptr && s != nullptr && strcmp(name, s) == 0) return e;
    }
    scenario_error(line, "unknown errno", s);
}

// Stores the low byte first: 0x100E becomes 0x0E at offset and 0x10 at offset + 1. Callers keep v
// within 16 bits.
void set_u16(int offset, long long v)
{
    boot_record[offset] = static_cast<uint8_t>(v & 0xff);
    boot_record[offset + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

// Ties a directive name to the one byte of the boot record it sets; parse_line() searches this
// table before it tries the other directives.
struct flag_field {
    const char *name;
    int offset;
};
const flag_field FLAG_FIELDS[] = {
    {"videoinType", BOOT_VIDEOIN_TYPE},   {"irSupport", BOOT_IR_SUPPORT},
    {"lensType", BOOT_LENS_TYPE},         {"wifiSupport", BOOT_WIFI_SUPPORT},
    {"audioSupport", BOOT_AUDIO_SUPPORT}, {"localOutput", BOOT_LOCAL_OUTPUT},
};

// The words a fail line may use. begin() compares them with the name or the request of a call,
// except "any", which fits both. A kind added here must match the string passed to begin() and fit
// fail_rule::kind with its terminator.
const char *const FAIL_KINDS[] = {
    "any",           "open",         "close",          "read",      "write",
    "lseek",         "stat",         "unlink",         "mount",     "umount",
    "statfs",        "ioctl",        "GET_BOOT_PARMS", "GPIO_GET",  "GPIO_SET",
    "GPIO_DIR",      "GPIO_DIR_OUT", "ICR_DAY",        "ICR_NIGHT", "RTC_RD_TIME",
    "UART_SET_LINE",
};

// Must run before load_scenario(), because it overwrites the whole record and the pins and would
// wipe out what the file had set.
void set_defaults()
{
    // Bytes that neither the lines below nor the scenario set keep this filler, so a read of an
    // unset field shows up as 0xEE instead of a plausible zero.
    memset(boot_record, 0xEE, sizeof boot_record);
    set_u16(BOOT_BOARD_TYPE_HI, 0x2);
    set_u16(BOOT_BOARD_TYPE_LO, 0x100E);
    boot_record[BOOT_VIDEOIN_TYPE] = 0;
    boot_record[BOOT_IR_SUPPORT] = 1;
    boot_record[BOOT_LENS_TYPE] = 0;
    boot_record[BOOT_WIFI_SUPPORT] = 0;
    boot_record[BOOT_AUDIO_SUPPORT] = 1;
    boot_record[BOOT_LOCAL_OUTPUT] = 0;
    for (pin_state &p : pins) {
        p = pin_state{};
        p.mode = P_FOLLOW;
    }
    // Pins 28 and 29 read back what was written to output pins 30 and 31, unless a pin line
    // changes their mode.
    pins[28].mode = P_LOOPBACK;
    pins[28].source = 30;
    pins[29].mode = P_LOOPBACK;
    pins[29].source = 31;
    tm start = {};
    // struct tm counts years from 1900 and months from 0, so these fields mean 13 June 2014,
    // 13:18:18.
    start.tm_year = 2014 - 1900;
    start.tm_mon = 5;
    start.tm_mday = 13;
    start.tm_hour = 13;
    start.tm_min = 18;
    start.tm_sec = 18;
    // timegm() reads the fields as UTC, so the start time does not depend on the time zone of the
    // host.
    clock_state.start = timegm(&start);
    clock_state.mode = R_REAL;
}

// Reads the line from left to right: kind, optional pin and path filters in either order, which
// matches fail, then an optional errno or result. "fail GPIO_SET pin 5 3- errno EIO" makes the
// third and later GPIO_SET calls on pin 5 fail with EIO.
void parse_fail(int line, char **w, int n)
{
    if (rule_count == RULE_MAX) scenario_error(line, "too many fail lines", nullptr);
    fail_rule &r = rules[rule_count++];
    r = fail_rule{};
    // A negative pin makes begin() skip the pin test; the pin filter accepts only 0 and up, so the
    // two cannot be confused.
    r.pin = -1;
    r.err = EIO;
    int i = 1;
    if (i >= n) scenario_error(line, "fail needs a kind", nullptr);
    bool known = false;
    for (const char *k : FAIL_KINDS)
        known = known || strcmp(k, w[i]) == 0;
    if (!known) scenario_error(line, "unknown kind", w[i]);
    snprintf(r.kind, sizeof r.kind, "%s", w[i++]);
    for (;;) {
        // A filter word counts only when a value follows it. As the last word, "pin" is taken for
        // the list below and refused as a bad number.
        if (i + 1 < n && strcmp(w[i], "pin") == 0) {
            r.pin = static_cast<long>(number(line, w[i + 1], 0, 0xffffffffLL));
            i += 2;
        } else if (i + 1 < n && strcmp(w[i], "path") == 0) {
            snprintf(r.path, sizeof r.path, "%s", w[i + 1]);
            i += 2;
        } else {
            break;
        }
    }
    if (i >= n) scenario_error(line, "fail needs all, N, N- or a list", nullptr);
    const char *which = w[i++];
    size_t len = strlen(which);
    if (strcmp(which, "all") == 0) {
        r.which = W_ALL;
    } else if (len > 1 && which[len - 1] == '-') {
        char copy[64];
        snprintf(copy, sizeof copy, "%.*s", static_cast<int>(len - 1), which);
        r.which = W_FROM;
        // For "3-" the copy holds "3", and list[0] becomes the first match that fires.
        r.list[0] = static_cast<long>(number(line, copy, 1, LONG_MAX));
        r.list_n = 1;
    } else {
        r.which = W_LIST;
        r.list_n = number_list(line, which, r.list, 1, LONG_MAX);
    }
    if (i + 1 < n && strcmp(w[i], "errno") == 0) {
        r.err = errno_value(line, w[i + 1]);
        i += 2;
    } else if (i + 1 < n && strcmp(w[i], "result") == 0) {
        // With a result the call is not refused: call::refused() is false and call::done() puts
        // this value in place of the real one. With an errno the call fails before anything is
        // done.
        r.with_result = true;
        r.result = static_cast<long>(number(line, w[i + 1], LONG_MIN, LONG_MAX));
        i += 2;
    }
    // Catches leftovers such as a second outcome after the first, or a filter placed behind the
    // list.
    if (i != n) scenario_error(line, "unexpected word", w[i]);
}

// Changes only what the line names, so several lines may build up one pin; for the mode, the last
// line wins.
void parse_pin(int line, char **w, int n)
{
    if (n < 3) scenario_error(line, "pin needs a number and a mode", nullptr);
    pin_state &p = pins[number(line, w[1], 0, PIN_COUNT - 1)];
    const char *mode = w[2];
    // Has to run before w[3] is read, since the check at the top promises only three words.
    auto want = [&](int words) {
        if (n != words) scenario_error(line, "wrong number of words for", mode);
    };
    if (strcmp(mode, "loopback") == 0) {
        want(4);
        p.mode = P_LOOPBACK;
        p.source = static_cast<int>(number(line, w[3], 0, PIN_COUNT - 1));
    } else if (strcmp(mode, "stuck") == 0) {
        want(4);
        p.mode = P_STUCK;
        p.stuck = static_cast<uint32_t>(number(line, w[3], 0, 0xffffffffLL));
    } else if (strcmp(mode, "follow") == 0) {
        want(3);
        p.mode = P_FOLLOW;
    } else if (strcmp(mode, "inverted") == 0) {
        want(3);
        p.mode = P_INVERTED;
    } else if (strcmp(mode, "seq") == 0) {
        want(4);
        // number_list() fills longs, so the values pass through this array before they are
        // narrowed; the upper limit of 0xffffffff makes that lossless.
        long values[LIST_MAX];
        p.mode = P_SEQ;
        p.seq_n = number_list(line, w[3], values, 0, 0xffffffffLL);
        p.seq_i = 0;
        for (int i = 0; i < p.seq_n; ++i)
            p.seq[i] = static_cast<uint32_t>(values[i]);
    } else if (strcmp(mode, "level") == 0) {
        want(4);
        // Sets the starting level and leaves the mode alone, so it combines with a mode line in
        // either order.
        p.level = static_cast<uint32_t>(number(line, w[3], 0, 0xffffffffLL));
    } else {
        scenario_error(line, "unknown pin mode", mode);
    }
}

// The word count is part of each test, so a known setting with too few or too many words ends in
// the last branch as unknown.
void parse_rtc(int line, char **w, int n)
{
    if (n < 2) scenario_error(line, "rtc needs a setting", nullptr);
    if (strcmp(w[1], "start") == 0 && n == 4) {
        tm t = {};
        // Detects trailing characters: "2014-06-13" converts 3 items, but "2014-06-13x" also fills
        // extra and returns 4.
        char extra;
        if (sscanf(w[2], "%d-%d-%d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &extra) != 3 ||
            sscanf(w[3], "%d:%d:%d%c", &t.tm_hour, &t.tm_min, &t.tm_sec, &extra) != 3)
            scenario_error(line, "rtc start needs YYYY-MM-DD HH:MM:SS", nullptr);
        // Turns the calendar year and month into the offsets struct tm uses: 2014-06 becomes 114
        // and 5.
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        clock_state.start = timegm(&t);
    } else if (strcmp(w[1], "real") == 0 && n == 2) {
        clock_state.mode = R_REAL;
    } else if (strcmp(w[1], "step") == 0 && n == 3) {
        clock_state.mode = R_STEP;
        clock_state.step = static_cast<long>(number(line, w[2], -86400, 86400));
    } else if (strcmp(w[1], "seconds") == 0 && n == 3) {
        long values[LIST_MAX];
        clock_state.mode = R_SECONDS;
        clock_state.seconds_n = number_list(line, w[2], values, 0, 60);
        for (int i = 0; i < clock_state.seconds_n; ++i)
            clock_state.seconds[i] = static_cast<int>(values[i]);
    } else {
        scenario_error(line, "unknown rtc setting", w[1]);
    }
}

// Applies one line at once, in file order, so a later line overrides an earlier one; a parm line
// can thus replace bytes set by a named field before it.
void parse_line(int line, char **w, int n)
{
    const char *d = w[0];
    for (const flag_field &f : FLAG_FIELDS) {
        if (strcmp(d, f.name) != 0) continue;
        if (n != 2) scenario_error(line, "wrong number of words for", d);
        boot_record[f.offset] = static_cast<uint8_t>(number(line, w[1], 0, 255));
        return;
    }
    if (strcmp(d, "board_type") == 0) {
        if (n != 3) scenario_error(line, "board_type needs HI LO", nullptr);
        set_u16(BOOT_BOARD_TYPE_HI, number(line, w[1], 0, 0xffff));
        set_u16(BOOT_BOARD_TYPE_LO, number(line, w[2], 0, 0xffff));
    } else if (strcmp(d, "parm") == 0) {
        if (n != 3) scenario_error(line, "parm needs OFFSET LIST", nullptr);
        long offset = static_cast<long>(number(line, w[1], 0, BOOT_RECORD_SIZE - 1));
        long bytes[LIST_MAX];
        int count = number_list(line, w[2], bytes, 0, 255);
        // offset alone is already inside the record; this keeps the end of the list inside it too,
        // before a byte is written.
        if (offset + count > BOOT_RECORD_SIZE) scenario_error(line, "parm past the record", w[2]);
        for (int i = 0; i < count; ++i)
            boot_record[offset + i] = static_cast<uint8_t>(bytes[i]);
    } else if (strcmp(d, "pin") == 0) {
        parse_pin(line, w, n);
    } else if (strcmp(d, "rtc") == 0) {
        parse_rtc(line, w, n);
    } else if (strcmp(d, "uart_write") == 0) {
        if (n != 2) scenario_error(line, "uart_write needs a list", nullptr);
        // -1 is allowed in this list, unlike in the byte and pin lists.
        uart_results_n = number_list(line, w[1], uart_results, -1, 1 << 20);
    } else if (strcmp(d, "statfs") == 0) {
        if (n != 4) scenario_error(line, "statfs needs BSIZE BLOCKS BAVAIL", nullptr);
        fs_bsize = static_cast<unsigned long long>(number(line, w[1], 1, 1 << 30));
        fs_blocks = static_cast<unsigned long long>(number(line, w[2], 0, LLONG_MAX));
        fs_bavail = static_cast<unsigned long long>(number(line, w[3], 0, LLONG_MAX));
    } else if (strcmp(d, "card") == 0) {
        if (n != 3 || strcmp(w[1], "drop_after") != 0)
            scenario_error(line, "card needs drop_after BYTES", nullptr);
        drop_after = number(line, w[2], 0, LLONG_MAX);
    } else if (strcmp(d, "missing") == 0) {
        if (n != 2) scenario_error(line, "missing needs a path", nullptr);
        int i = find_device(w[1]);
        if (i < 0) scenario_error(line, "not a simulated device", w[1]);
        missing[i] = true;
    } else if (strcmp(d, "fail") == 0) {
        parse_fail(line, w, n);
    } else {
        scenario_error(line, "unknown directive", d);
    }
}

// Splits each line into words and hands them to parse_line(). Blank and comment lines still count,
// so the numbers in error messages match the file.
void load_scenario(const char *path)
{
    // Keeps the pointer, not a copy, and sets it first so that errors name the file.
    scenario_name = path;
    FILE *f = fopen(path, "re");
    if (f == nullptr) scenario_error(0, "cannot open the scenario", strerror(errno));
    char buf[1024];
    int line = 0;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        ++line;
        char *hash = strchr(buf, '#');
        // Cuts at the first # wherever it stands, even inside a word.
        if (hash != nullptr) *hash = '\0';
        // The words point into buf and last only until the next fgets(), so the parsers copy what
        // they keep.
        char *w[16];
        int n = 0;
        char *save = nullptr;
        for (char *t = strtok_r(buf, " \t\r\n", &save); t;
             t = strtok_r(nullptr, " \t\r\n", &save)) {
            if (n == 16) scenario_error(line, "too many words", nullptr);
            w[n++] = t;
        }
        if (n > 0) parse_line(line, w, n);
    }
    fclose(f);
}

// Moves a descriptor of our own out of the way of 0..2, which the program may have closed.
int high_fd(int fd)
{
    // A failed open passes through, which leaves tracing off.
    if (fd < 0) return fd;
    // Takes the lowest free descriptor from 100 up. If there is none, the original is kept.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    if (moved < 0) return fd;
    // Goes to the C library directly, since this descriptor is not one of the simulated files.
    real.close(fd);
    return moved;
}

} // namespace

bool started;

void start()
{
    if (started) return;
    // Set before the work, so a call of start() made while it is still running returns at once.
    started = true;
    // First, because opening the trace and writing to it go through the pointers in real.
    resolve();
    set_defaults();
    const char *scenario = getenv("SIM_BOARD_SCENARIO");
    if (scenario != nullptr && *scenario != '\0') load_scenario(scenario);
    const char *card = getenv("SIM_BOARD_CARD");
    if (card != nullptr) snprintf(card_dir, sizeof card_dir, "%s", card);
    const char *trace = getenv("SIM_BOARD_TRACE");
    if (trace != nullptr && *trace != '\0')
        trace_fd = high_fd(real.open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    // The children of the program (the shell of system(), camdiag) run on the plain system.
    unsetenv("LD_PRELOAD");
    char line[PATH_MAX + 128];
    snprintf(line, sizeof line, "start pid=%d exe=%s scenario=%s", static_cast<int>(getpid()),
             program_invocation_short_name, scenario_name);
    trace_frame(line);
}

namespace
{

__attribute__((constructor)) void on_load()
{
    start();
}

// Lists what the program left open, in descriptor order, such as "open=/dev/rtc,/dev/uart1", or
// "open=-" for nothing. It runs on a normal exit, not after _exit() or a fatal signal.
__attribute__((destructor)) void on_unload()
{
    text t;
    t.add("end pid=%d open=", static_cast<int>(getpid()));
    bool any = false;
    for (int fd = 0; fd < FD_MAX; ++fd) {
        if (files[fd].what == K_NONE) continue;
        t.add("%s%s", any ? "," : "", files[fd].path);
        any = true;
    }
    if (!any) t.add("-");
    trace_frame(t.buf);
}

} // namespace

} // namespace sim
