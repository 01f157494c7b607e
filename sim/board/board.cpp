// Preloaded into pt on a host: plays /dev/pexio, /dev/rtc, /dev/uart1, the SD card and its
// mount on /mnt, by the rules of README.md; every other call goes on to the C library.
// Both the plain and the 64-bit entry points are defined here, so no offset redirection.
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "contract.h"

using namespace board;

namespace
{

// ---------------------------------------------------------------- the C library underneath

struct real_calls {
    int (*open)(const char *, int, ...);
    int (*openat)(int, const char *, int, ...);
    int (*close)(int);
    ssize_t (*read)(int, void *, size_t);
    ssize_t (*write)(int, const void *, size_t);
    off_t (*lseek)(int, off_t, int);
    off64_t (*lseek64)(int, off64_t, int);
    int (*ioctl)(int, unsigned long, ...);
    int (*stat)(const char *, struct stat *);
    int (*stat64)(const char *, struct stat64 *);
    int (*lstat)(const char *, struct stat *);
    int (*lstat64)(const char *, struct stat64 *);
    int (*fstatat)(int, const char *, struct stat *, int);
    int (*fstatat64)(int, const char *, struct stat64 *, int);
    int (*statx)(int, const char *, int, unsigned, struct statx *);
    int (*statfs)(const char *, struct statfs *);
    int (*statfs64)(const char *, struct statfs64 *);
    int (*mount)(const char *, const char *, const char *, unsigned long, const void *);
    int (*umount)(const char *);
    int (*umount2)(const char *, int);
    int (*unlink)(const char *);
    int (*unlinkat)(int, const char *, int);
};
// Pointers to the next definition of each wrapped function. They are null until resolve() runs, so
// the descriptor calls that may come before start() test their pointer first.
real_calls real;

// RTLD_NEXT searches the libraries loaded after this one. A plain lookup could find the wrapper
// defined below, which would then call itself without end. F is deduced from the field, so the
// cast fits its signature.
template <class F> void bind(F &fn, const char *name)
{
    fn = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Running this twice does no harm, since it stores the same pointers again. It reads no
// environment and opens nothing, which lets close, write, read, lseek and ioctl call it alone
// before start-up.
void resolve()
{
    bind(real.open, "open");
    bind(real.openat, "openat");
    bind(real.close, "close");
    bind(real.read, "read");
    bind(real.write, "write");
    bind(real.lseek, "lseek");
    bind(real.lseek64, "lseek64");
    bind(real.ioctl, "ioctl");
    bind(real.stat, "stat");
    bind(real.stat64, "stat64");
    bind(real.lstat, "lstat");
    bind(real.lstat64, "lstat64");
    bind(real.fstatat, "fstatat");
    bind(real.fstatat64, "fstatat64");
    bind(real.statx, "statx");
    bind(real.statfs, "statfs");
    bind(real.statfs64, "statfs64");
    bind(real.mount, "mount");
    bind(real.umount, "umount");
    bind(real.umount2, "umount2");
    bind(real.unlink, "unlink");
    bind(real.unlinkat, "unlinkat");
}

// ---------------------------------------------------------------- devices and descriptors

enum kind { K_NONE, K_PEXIO, K_RTC, K_UART, K_CARD_NODE, K_FILE };

// The kind picks the ioctl and write rules once the device is open. The two numbers are used only
// for st_rdev in stat results.
struct device {
    const char *path;
    kind what;
    unsigned major, minor;
};

// The position in this table is the device number that find_device returns, and it also indexes
// missing[].
const device DEVICES[] = {
    {"/dev/pexio", K_PEXIO, 10, 60},      {"/dev/rtc", K_RTC, 254, 0},
    {"/dev/uart1", K_UART, 4, 65},        {"/dev/mmc11", K_CARD_NODE, 179, 17},
    {"/dev/mmc01", K_CARD_NODE, 179, 1},  {"/dev/mmc111", K_CARD_NODE, 179, 18},
    {"/dev/mmc011", K_CARD_NODE, 179, 2},
};
constexpr int DEVICE_COUNT = sizeof DEVICES / sizeof DEVICES[0];
// Runs parallel to DEVICES. A true entry makes open, stat and mount of that device fail with
// ENOENT, as if the node had never been made.
bool missing[DEVICE_COUNT];

// Names are compared as whole strings, so another spelling of the same path is not recognised and
// goes to the real system. A null path gives -1, which lets mount pass its source unchecked.
int find_device(const char *path)
{
    if (path == nullptr) return -1;
    for (int i = 0; i < DEVICE_COUNT; ++i)
        if (strcmp(DEVICES[i].path, path) == 0) return i;
    return -1;
}

// The character after the prefix must end the path or start a component: /mnt and /mnt/a match,
// /mnt2 does not. map_mnt relies on this check when it skips four characters.
bool is_mnt_path(const char *path)
{
    return path != nullptr && strncmp(path, "/mnt", 4) == 0 && (path[4] == '\0' || path[4] == '/');
}

// Size of the descriptor table. remember() turns away a descriptor at or above it, so a simulated
// file always has a slot.
constexpr int FD_MAX = 1024;
constexpr int NAME_MAX_LEN = 256;

// One slot per descriptor number, free when its kind is K_NONE. The path is the name the program
// used, not the mapped one, because traces and fail rules speak in the program's names.
struct open_file {
    kind what;
    int accmode;
    bool on_card; // a file of the mounted card, not of the real /mnt
    char path[NAME_MAX_LEN];
};
// Static storage starts as zeros and K_NONE is the first enumerator, so each descriptor counts as
// untracked even before start() has run.
open_file files[FD_MAX];

// Decides for each descriptor call whether the simulation or the C library serves it. The range is
// tested before the table is read, so -1 and large numbers are simply untracked.
bool tracked(int fd)
{
    return fd >= 0 && fd < FD_MAX && files[fd].what != K_NONE;
}

// ---------------------------------------------------------------- scenario state

enum pin_mode { P_FOLLOW, P_LOOPBACK, P_STUCK, P_INVERTED, P_SEQ };
constexpr int PIN_COUNT = 256;
constexpr int LIST_MAX = 64;

// The level is kept apart from the mode. GPIO_SET stores it in any mode, and the mode only decides
// what a later read makes of it.
struct pin_state {
    pin_mode mode;
    uint32_t stuck;
    int source;     // loopback: the output pin
    uint32_t level; // last value written (or the initial level)
    uint32_t seq[LIST_MAX];
    // seq_i is the value the next read returns. It stops on the last entry, so that value repeats.
    int seq_n, seq_i;
};
pin_state pins[PIN_COUNT];

// Handed to the program whole by GET_BOOT_PARMS. set_defaults fills it first, then the scenario
// overwrites single fields.
uint8_t boot_record[BOOT_RECORD_SIZE];

enum rtc_mode { R_REAL, R_STEP, R_SECONDS };
struct {
    time_t start;
    rtc_mode mode;
    long step;
    int seconds[LIST_MAX];
    int seconds_n;
    long readings; // successful readings so far
    // Monotonic time of the first successful reading in R_REAL mode. The simulated clock therefore
    // shows its start time at that reading, however long the program took to get there.
    long long first_ms;
} clock_state;

// What successive writes to the UART return, the last one repeating. With an empty list each write
// is accepted whole, and a negative entry stands for a failure with EIO.
long uart_results[LIST_MAX];
int uart_results_n, uart_results_i;

// Reported by statfs while the card is mounted, and not reduced by writes. The defaults describe
// 1947136 blocks of 4096 bytes, which is 7975469056 bytes.
unsigned long long fs_bsize = 4096, fs_blocks = 1947136, fs_bavail = 1900000;
// Offset within each card file from which written bytes are lost. -1 switches this off, while 0
// loses everything written.
long long drop_after = -1;
// Changed only by sim_mount and sim_umount. It decides where /mnt names lead and whether statfs
// reports the simulated figures.
bool mounted;
// Host directory whose contents play the card. When it is empty, mount fails with ENOMEDIUM.
char card_dir[PATH_MAX];

enum which_mode { W_ALL, W_LIST, W_FROM };
// One fail line of the scenario. A pin of -1 and an empty path mean that the rule does not filter
// on them.
struct fail_rule {
    char kind[24];
    long pin;
    char path[NAME_MAX_LEN];
    which_mode which;
    // The call numbers that fail for W_LIST. For W_FROM only the first entry is used, as the
    // number from which failures begin.
    long list[LIST_MAX];
    int list_n;
    // When true the call is still carried out and only its return value is replaced. When false
    // the call is stopped and reports err.
    bool with_result;
    int err;
    long result;
    // Matching calls so far, counted for this rule alone, so two rules with different filters can
    // number the same call differently.
    long seen;
};
constexpr int RULE_MAX = 64;
// Kept in the order of the scenario's lines. When several rules fire on one call, the first of
// them decides.
fail_rule rules[RULE_MAX];
int rule_count;

int trace_fd = -1;
// Raised before use, so the first simulated call is number 1 and 0 stays free for the start and
// end lines.
long call_seq;
const char *scenario_name = "-";

// The monotonic clock keeps trace times and the simulated RTC steady when the host's date is set.
// Both cut to whole milliseconds.
long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// ---------------------------------------------------------------- trace

void trace_line(long seq, const char *body, long result, int err)
{
    if (trace_fd < 0) return;
    char line[1024];
    int n;
    // A failure is written with its errno name, for example "= -1 ENOENT". Other results are
    // written as plain numbers.
    if (result == -1 && err != 0)
        n = snprintf(line, sizeof line, "%lld %ld %s = -1 %s\n", now_ms(), seq, body,
                     strerrorname_np(err) ? strerrorname_np(err) : "E?");
    else
        n = snprintf(line, sizeof line, "%lld %ld %s = %ld\n", now_ms(), seq, body, result);
    if (n <= 0) return;
    // snprintf returns the length it wanted, which can exceed the buffer. The line is then cut to
    // 1024 bytes, and its closing NUL becomes the newline, so the next record still starts on a
    // line of its own.
    if (n >= static_cast<int>(sizeof line)) {
        n = sizeof line;
        line[n - 1] = '\n';
    }
    // Written through the real function, so the trace neither numbers nor traces itself. This call
    // may change errno, which is why call::done and call::refuse set errno after it.
    ssize_t w = real.write(trace_fd, line, static_cast<size_t>(n));
    (void)w;
}

void trace_frame(const char *text)
{
    if (trace_fd < 0) return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%lld 0 %s\n", now_ms(), text);
    // Unlike a call's line, a frame line that does not fit is left out whole.
    if (n > 0 && n < static_cast<int>(sizeof line)) {
        ssize_t w = real.write(trace_fd, line, static_cast<size_t>(n));
        (void)w;
    }
}

// Appends printf text to a fixed buffer, never past its end.
struct text {
    char buf[768];
    size_t len = 0;
    text() { buf[0] = '\0'; }
    // The implicit this counts as the first argument, so the format string is number 2 and its
    // values start at 3.
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...)
    {
        if (len >= sizeof buf - 1) return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, sizeof buf - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so len grows by no more than what was stored.
        // With len at 760 there is room for 7, and adding 20 characters leaves len at 767.
        size_t room = sizeof buf - 1 - len;
        if (n > 0) len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }
};

// ---------------------------------------------------------------- one simulated call

struct call {
    // A handler calls begin(), describes the call in body, asks refused() before doing anything,
    // and ends with one of done, fail or refuse. Each of those three writes the trace line, so a
    // call must end through exactly one of them.
    long seq;
    const fail_rule *fault;
    text body;
    // The errno to report if the result is -1. Handlers copy errno here straight after the real
    // call, and the value is ignored when the call succeeded.
    int err = 0;
    // Returns the call's result, after the trace line; -1 sets errno.
    long done(long result)
    {
        // A forced result also replaces a failure of the simulation itself: with "result 0", an
        // open of a missing device returns 0 instead of -1.
        if (fault != nullptr && fault->with_result) result = fault->result;
        // A forced -1 may follow a call that recorded no error. EIO fills the gap, so the program
        // does not see a failure with errno 0.
        if (result == -1 && err == 0) err = EIO;
        trace_line(seq, body.buf, result, result == -1 ? err : 0);
        if (result == -1) errno = err;
        return result;
    }
    // For errors that come from the simulated board's own rules. It goes through done, so a rule
    // with a result still has the last word.
    long fail(int e)
    {
        err = e;
        return done(-1);
    }
    // An injected failure: nothing is done.
    bool refused() const { return fault != nullptr && !fault->with_result; }
    // Valid only after refused() returned true, since it reads the rule. It bypasses done because
    // the rule's errno is the whole outcome.
    long refuse()
    {
        err = fault->err;
        trace_line(seq, body.buf, -1, err);
        errno = err;
        return -1;
    }
};

bool rule_fires(fail_rule &r)
{
    // Counted before the decision, so the first match is number 1. A rule "2,4" fires on its
    // second and fourth match, a rule "3-" on the third and each one after.
    long n = ++r.seen;
    switch (r.which) {
    case W_ALL: return true;
    case W_FROM: return n >= r.list[0];
    case W_LIST:
        for (int i = 0; i < r.list_n; ++i)
            if (r.list[i] == n) return true;
        return false;
    }
    return false;
}

bool path_matches(const fail_rule &r, const char *a, const char *b)
{
    // A rule without a path accepts any call. Otherwise either name is enough, so a mount can be
    // picked by its device or by its mount point.
    if (r.path[0] == '\0') return true;
    return (a != nullptr && strcmp(r.path, a) == 0) || (b != nullptr && strcmp(r.path, b) == 0);
}

// Numbers the call and finds the injected failure, if any; every rule counts what it matches.
void begin(call &c, const char *name, const char *request, long pin, const char *path,
           const char *path2 = nullptr)
{
    c.seq = ++call_seq;
    c.fault = nullptr;
    for (int i = 0; i < rule_count; ++i) {
        fail_rule &r = rules[i];
        // A rule may name the call or the request within it: "ioctl" meets each device request,
        // "GPIO_SET" only that one.
        bool kind_ok = strcmp(r.kind, "any") == 0 || strcmp(r.kind, name) == 0 ||
                       (request != nullptr && strcmp(r.kind, request) == 0);
        // Calls without a pin pass -1, so a rule that names a pin skips them. A skipped rule does
        // not count the call.
        if (!kind_ok || (r.pin >= 0 && r.pin != pin) || !path_matches(r, path, path2)) continue;
        // The loop goes on after a fault is found, and rule_fires stands first in the condition.
        // Swapping the two halves would stop later rules from counting once an earlier one has
        // fired.
        if (rule_fires(r) && c.fault == nullptr) c.fault = &r;
    }
}

// ---------------------------------------------------------------- start-up

[[noreturn]] void scenario_error(int line, const char *what, const char *word)
{
    fprintf(stderr, "sim/board: %s:%d: %s%s%s\n", scenario_name, line, what, word ? ": " : "",
            word ? word : "");
    // Leaves at once, without running exit handlers or destructors, so no end line is written to
    // the trace.
    _exit(125);
}

// Accepts decimal or 0x hexadecimal with an optional minus. A leading zero does not mean octal, so
// "010" is ten. On failure *out is left as it was.
bool parse_number(const char *s, long long *out)
{
    if (s == nullptr || *s == '\0') return false;
    const char *digits = s;
    bool negative = false;
    if (*digits == '-') {
        negative = true;
        ++digits;
    }
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    if (*digits == '\0') return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(digits, &end, base);
    // strtoull accepts a sign of its own, which would let "--5" or "0x-5" through, so a sign in
    // this place is refused. errno catches values too large for 64 bits.
    if (*end != '\0' || errno != 0 || *digits == '-' || *digits == '+') return false;
    *out = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

// Both bounds are included. A bad value ends the process, so callers use the result without a
// check, even as an array index.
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
    // strtok_r cuts up the text it reads. Working on a copy keeps s whole for the error messages.
    char copy[512];
    snprintf(copy, sizeof copy, "%s", s);
    int n = 0;
    char *save = nullptr;
    for (char *item = strtok_r(copy, ",", &save); item; item = strtok_r(nullptr, ",", &save)) {
        // Tested before the store, so out needs room for LIST_MAX entries and no more.
        if (n == LIST_MAX) scenario_error(line, "list too long", s);
        out[n++] = static_cast<long>(number(line, item, lo, hi));
    }
    if (n == 0) scenario_error(line, "empty list", s);
    return n;
}

// Takes a number or a symbolic name, so "5" and "EIO" mean the same on Linux. Names are found by
// trying each number, which is cheap enough for a start-up step.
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

// Stores the low byte first: 0x100E becomes 0E at the offset and 10 after it.
void set_u16(int offset, long long v)
{
    boot_record[offset] = static_cast<uint8_t>(v & 0xff);
    boot_record[offset + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

// Single-byte fields of the boot record that a scenario can set by name. parse_line tries these
// names before its other directives.
struct flag_field {
    const char *name;
    int offset;
};
const flag_field FLAG_FIELDS[] = {
    {"videoinType", BOOT_VIDEOIN_TYPE},   {"irSupport", BOOT_IR_SUPPORT},
    {"lensType", BOOT_LENS_TYPE},         {"wifiSupport", BOOT_WIFI_SUPPORT},
    {"audioSupport", BOOT_AUDIO_SUPPORT}, {"localOutput", BOOT_LOCAL_OUTPUT},
};

// The words a fail line may use. A new call or request name passed to begin() must be added here
// too, or parse_fail rejects it and no scenario can make it fail.
const char *const FAIL_KINDS[] = {
    "any",           "open",         "close",          "read",      "write",
    "lseek",         "stat",         "unlink",         "mount",     "umount",
    "statfs",        "ioctl",        "GET_BOOT_PARMS", "GPIO_GET",  "GPIO_SET",
    "GPIO_DIR",      "GPIO_DIR_OUT", "ICR_DAY",        "ICR_NIGHT", "RTC_RD_TIME",
    "UART_SET_LINE",
};

// Must run before the scenario is loaded, so that a scenario need only state what differs.
void set_defaults()
{
    // A byte that neither the lines below nor the scenario set reads as 0xEE.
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
    // Inputs 28 and 29 answer to outputs 30 and 31 with the sense reversed: pin 28 reads 1 while
    // pin 30 is at 0, and 0 once it is driven.
    pins[28].mode = P_LOOPBACK;
    pins[28].source = 30;
    pins[29].mode = P_LOOPBACK;
    pins[29].source = 31;
    tm start = {};
    start.tm_year = 2014 - 1900;
    start.tm_mon = 5;
    start.tm_mday = 13;
    start.tm_hour = 13;
    start.tm_min = 18;
    start.tm_sec = 18;
    // Months count from 0, so this is 13 June 2014, 13:18:18. timegm takes it as UTC and the
    // readings are split with gmtime_r, so the host's time zone plays no part.
    clock_state.start = timegm(&start);
    clock_state.mode = R_REAL;
}

// The form is: fail KIND, then optional "pin N" and "path P", then which calls, then optional
// "errno E" or "result R".
void parse_fail(int line, char **w, int n)
{
    if (rule_count == RULE_MAX) scenario_error(line, "too many fail lines", nullptr);
    fail_rule &r = rules[rule_count++];
    r = fail_rule{};
    // 0 is a real pin number, so "no pin given" needs -1.
    r.pin = -1;
    r.err = EIO;
    int i = 1;
    if (i >= n) scenario_error(line, "fail needs a kind", nullptr);
    bool known = false;
    for (const char *k : FAIL_KINDS)
        known = known || strcmp(k, w[i]) == 0;
    if (!known) scenario_error(line, "unknown kind", w[i]);
    snprintf(r.kind, sizeof r.kind, "%s", w[i++]);
    // Takes pin and path in either order. The first other word ends the loop and is read as the
    // choice of calls.
    for (;;) {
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
        // "3-" is copied without its dash and read as 3. A lone "-" is too short for this branch
        // and fails as a list.
        char copy[64];
        snprintf(copy, sizeof copy, "%.*s", static_cast<int>(len - 1), which);
        r.which = W_FROM;
        r.list[0] = static_cast<long>(number(line, copy, 1, LONG_MAX));
        r.list_n = 1;
    } else {
        r.which = W_LIST;
        r.list_n = number_list(line, which, r.list, 1, LONG_MAX);
    }
    // With neither word, the EIO set above stays and the call is stopped.
    if (i + 1 < n && strcmp(w[i], "errno") == 0) {
        r.err = errno_value(line, w[i + 1]);
        i += 2;
    } else if (i + 1 < n && strcmp(w[i], "result") == 0) {
        r.with_result = true;
        r.result = static_cast<long>(number(line, w[i + 1], LONG_MIN, LONG_MAX));
        i += 2;
    }
    if (i != n) scenario_error(line, "unexpected word", w[i]);
}

// Level and mode are set by separate lines that add up: after "pin 5 level 1" and "pin 5
// inverted", pin 5 reads 0.
void parse_pin(int line, char **w, int n)
{
    if (n < 3) scenario_error(line, "pin needs a number and a mode", nullptr);
    pin_state &p = pins[number(line, w[1], 0, PIN_COUNT - 1)];
    const char *mode = w[2];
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
        // Returned as it stands, so a stuck pin can also show values other than 0 and 1.
        p.stuck = static_cast<uint32_t>(number(line, w[3], 0, 0xffffffffLL));
    } else if (strcmp(mode, "follow") == 0) {
        want(3);
        p.mode = P_FOLLOW;
    } else if (strcmp(mode, "inverted") == 0) {
        want(3);
        p.mode = P_INVERTED;
    } else if (strcmp(mode, "seq") == 0) {
        want(4);
        // number_list writes longs while the pin keeps 32-bit values, so the list passes through
        // this array.
        long values[LIST_MAX];
        p.mode = P_SEQ;
        p.seq_n = number_list(line, w[3], values, 0, 0xffffffffLL);
        p.seq_i = 0;
        for (int i = 0; i < p.seq_n; ++i)
            p.seq[i] = static_cast<uint32_t>(values[i]);
    } else if (strcmp(mode, "level") == 0) {
        want(4);
        p.level = static_cast<uint32_t>(number(line, w[3], 0, 0xffffffffLL));
    } else {
        scenario_error(line, "unknown pin mode", mode);
    }
}

void parse_rtc(int line, char **w, int n)
{
    if (n < 2) scenario_error(line, "rtc needs a setting", nullptr);
    if (strcmp(w[1], "start") == 0 && n == 4) {
        tm t = {};
        // Catches text after the last number. "13:18:18x" gives four conversions instead of three
        // and is refused.
        char extra;
        if (sscanf(w[2], "%d-%d-%d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &extra) != 3 ||
            sscanf(w[3], "%d:%d:%d%c", &t.tm_hour, &t.tm_min, &t.tm_sec, &extra) != 3)
            scenario_error(line, "rtc start needs YYYY-MM-DD HH:MM:SS", nullptr);
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        clock_state.start = timegm(&t);
    } else if (strcmp(w[1], "real") == 0 && n == 2) {
        clock_state.mode = R_REAL;
    } else if (strcmp(w[1], "step") == 0 && n == 3) {
        clock_state.mode = R_STEP;
        // A step of 0 makes the clock stand still and a negative one makes it run backwards, by at
        // most a day per reading.
        clock_state.step = static_cast<long>(number(line, w[2], -86400, 86400));
    } else if (strcmp(w[1], "seconds") == 0 && n == 3) {
        long values[LIST_MAX];
        clock_state.mode = R_SECONDS;
        // 60 is accepted, and timegm carries it over, so the program sees second 0 of the next
        // minute.
        clock_state.seconds_n = number_list(line, w[2], values, 0, 60);
        for (int i = 0; i < clock_state.seconds_n; ++i)
            clock_state.seconds[i] = static_cast<int>(values[i]);
    } else {
        scenario_error(line, "unknown rtc setting", w[1]);
    }
}

// The first word selects the directive. Settings are applied as they are read, so a later line
// overrides an earlier one for the same field.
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
        // A list may end exactly at the last byte of the record, hence the comparison with > and
        // not >=.
        if (offset + count > BOOT_RECORD_SIZE) scenario_error(line, "parm past the record", w[2]);
        for (int i = 0; i < count; ++i)
            boot_record[offset + i] = static_cast<uint8_t>(bytes[i]);
    } else if (strcmp(d, "pin") == 0) {
        parse_pin(line, w, n);
    } else if (strcmp(d, "rtc") == 0) {
        parse_rtc(line, w, n);
    } else if (strcmp(d, "uart_write") == 0) {
        if (n != 2) scenario_error(line, "uart_write needs a list", nullptr);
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

void load_scenario(const char *path)
{
    // Set before the file is opened, so that a failure to open it is reported under its name.
    scenario_name = path;
    FILE *f = fopen(path, "re");
    if (f == nullptr) scenario_error(0, "cannot open the scenario", strerror(errno));
    char buf[1024];
    int line = 0;
    while (fgets(buf, sizeof buf, f) != nullptr) {
        ++line;
        // A comment may start anywhere in a line. What stands before it is still read.
        char *hash = strchr(buf, '#');
        if (hash != nullptr) *hash = '\0';
        // These point into buf and last only until the next fgets, so the parsers copy whatever
        // text they keep.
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
    if (fd < 0) return fd;
    // Takes the lowest free number from 100 up and keeps the close-on-exec flag. If that fails,
    // the descriptor stays where it was and the trace still works.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    if (moved < 0) return fd;
    real.close(fd);
    return moved;
}

// Set as the first act of start(), so a wrapped call made during start-up does not enter it again.
bool started;

// The order matters: the real functions come first because later steps call them, defaults come
// before the scenario that overrides them, and the scenario comes before the trace so that the
// start line can name it.
void start()
{
    if (started) return;
    started = true;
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
    // The start line tells runs apart when several processes append to one trace file.
    char line[PATH_MAX + 128];
    snprintf(line, sizeof line, "start pid=%d exe=%s scenario=%s", static_cast<int>(getpid()),
             program_invocation_short_name, scenario_name);
    trace_frame(line);
}

__attribute__((constructor)) void on_load()
{
    start();
}

// Lists the names still in the table when the program ends, or "-" when it closed everything, so a
// forgotten close shows in the trace.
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

// ---------------------------------------------------------------- open and close

bool needs_mode(int flags)
{
    // O_TMPFILE is made of several bits and includes O_DIRECTORY. Testing for any common bit would
    // make a plain directory open look as if it carried a mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The path that a /mnt name stands for: on the card while it is mounted.
void map_mnt(const char *path, char *out, size_t size)
{
    // The caller has checked the prefix, so four characters can be skipped. With /tmp/card as the
    // card, /mnt/a becomes /tmp/card/a and /mnt alone becomes /tmp/card.
    if (mounted)
        snprintf(out, size, "%s%s", card_dir, path + 4);
    else
        snprintf(out, size, "%s", path);
}

// Files opened on the host's own /mnt before the mount are not counted, so they do not keep the
// card busy.
int open_card_files()
{
    int n = 0;
    for (const open_file &f : files)
        n += f.what == K_FILE && f.on_card;
    return n;
}

// Passes a failed open through with its errno untouched. On success it fills the slot that makes
// later calls on this number simulated.
int remember(int fd, kind what, int accmode, bool on_card, const char *path)
{
    if (fd < 0) return fd;
    // There is no slot for this number, so the descriptor is closed again and the program gets the
    // usual error for too many open files.
    if (fd >= FD_MAX) {
        real.close(fd);
        errno = EMFILE;
        return -1;
    }
    files[fd].what = what;
    files[fd].accmode = accmode;
    files[fd].on_card = on_card;
    snprintf(files[fd].path, sizeof files[fd].path, "%s", path);
    return fd;
}

// Returns true when the simulation served the call; *result is then what the caller returns.
bool sim_open(const char *path, int flags, mode_t mode, int *result)
{
    // Another library's constructor may open a file before ours has run, so each path call makes
    // sure of start-up itself.
    if (!started) start();
    int dev = find_device(path);
    // Returns before begin(), so calls on other paths are neither numbered, traced nor counted by
    // a rule.
    if (dev < 0 && !is_mnt_path(path)) return false;
    call c;
    begin(c, "open", nullptr, -1, path);
    c.body.add("open %s flags=0x%x", path, static_cast<unsigned>(flags));
    if (needs_mode(flags)) c.body.add(" mode=0%o", static_cast<unsigned>(mode));
    if (c.refused()) {
        *result = static_cast<int>(c.refuse());
        return true;
    }
    if (dev >= 0) {
        if (missing[dev]) {
            *result = static_cast<int>(c.fail(ENOENT));
            return true;
        }
        // A real descriptor, so that everything not simulated still works on it.
        int fd = real.open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
        // The descriptor is open for both directions whatever was asked, so the requested access
        // mode is recorded here and sim_write enforces it.
        fd = remember(fd, DEVICES[dev].what, flags & O_ACCMODE, false, path);
        c.err = errno;
        *result = static_cast<int>(c.done(fd));
        return true;
    }
    char mapped[PATH_MAX];
    map_mnt(path, mapped, sizeof mapped);
    // The trace shows the flags as given; the file itself may grow past 2 GiB on 32-bit hosts.
    int fd = real.open(mapped, flags | O_LARGEFILE, mode);
    // Remembers whether the card was mounted at the time of opening. Only such files lose data
    // past drop_after and hold up an unmount.
    fd = remember(fd, K_FILE, flags & O_ACCMODE, mounted, path);
    c.err = errno;
    *result = static_cast<int>(c.done(fd));
    return true;
}

int do_open(const char *path, int flags, mode_t mode)
{
    int result;
    // sim_open has run start() even when it returns false, so the real pointer below is set.
    if (sim_open(path, flags, mode, &result)) return result;
    return real.open(path, flags, mode);
}

int do_openat(int dirfd, const char *path, int flags, mode_t mode)
{
    int result;
    // An absolute path makes dirfd irrelevant, so it can be treated as a plain open. Relative
    // names go to the real system whatever directory they are based on.
    if (path != nullptr && path[0] == '/' && sim_open(path, flags, mode, &result)) return result;
    if (!started) start();
    return real.openat(dirfd, path, flags, mode);
}

// ---------------------------------------------------------------- device requests

uint32_t read_pin(uint32_t pin)
{
    // The caller has checked the range. In the follow mode any level other than 0 reads as 1, so a
    // pin written with 5 gives back 1.
    pin_state &p = pins[pin];
    switch (p.mode) {
    case P_FOLLOW: return p.level != 0 ? 1 : 0;
    case P_INVERTED: return p.level != 0 ? 0 : 1;
    // Looks at the level last stored for the source pin, not at what a read of that pin would
    // give, so the source's own mode does not matter.
    case P_LOOPBACK: return pins[p.source].level != 0 ? 0 : 1;
    case P_STUCK: return p.stuck;
    case P_SEQ: {
        // A list "1,0" reads as 1, 0, 0 and so on. A read stopped by a fail rule does not get here
        // and uses up no value.
        uint32_t v = p.seq[p.seq_i];
        if (p.seq_i + 1 < p.seq_n) ++p.seq_i;
        return v;
    }
    }
    return 0;
}

// These are the names that fail rules and traces use. A null result marks a request the device
// does not know.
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
    // The pin is fetched before begin() because the rules filter on it. A null record, or a
    // request without a pin, counts as -1.
    long pin = gpio && rec != nullptr ? static_cast<long>(rec->pin) : -1;
    call c;
    begin(c, "ioctl", name, pin, path);
    // An unknown request is still numbered and can still be made to fail through the "ioctl" kind.
    // Otherwise it gets ENOTTY, the customary answer to a request a device does not support.
    if (name == nullptr) {
        c.body.add("ioctl %s 0x%lx arg=0x%lx", path, request, arg);
        return c.refused() ? c.refuse() : c.fail(ENOTTY);
    }
    c.body.add("ioctl %s %s", path, name);
    // Here the argument is the step count itself and not a pointer, so this branch must come
    // before the null test. Counts from 1 to 1000 are accepted.
    if (request == PEXIO_ICR_DAY || request == PEXIO_ICR_NIGHT) {
        c.body.add(" steps=%lu", arg);
        if (c.refused()) return c.refuse();
        return arg == 0 || arg > ICR_STEPS_MAX ? c.fail(EINVAL) : c.done(0);
    }
    if (reinterpret_cast<void *>(arg) == nullptr) return c.refused() ? c.refuse() : c.fail(EFAULT);
    if (request == PEXIO_GET_BOOT_PARMS) {
        if (c.refused()) return c.refuse();
        // Copies the full record, so the program's buffer must hold BOOT_RECORD_SIZE bytes.
        memcpy(reinterpret_cast<void *>(arg), boot_record, sizeof boot_record);
        return c.done(0);
    }
    c.body.add(" pin=%u", rec->pin);
    // For GPIO_GET the value is an output and is added to the trace after the read.
    if (request != PEXIO_GPIO_GET && request != PEXIO_GPIO_DIR) c.body.add(" value=%u", rec->value);
    if (c.refused()) return c.refuse();
    // read_pin and the store below index pins[] without a check of their own.
    if (rec->pin >= PIN_COUNT) return c.fail(EINVAL);
    if (request == PEXIO_GPIO_GET) {
        rec->value = read_pin(rec->pin);
        c.body.add(" value=%u", rec->value);
    } else if (request == PEXIO_GPIO_SET) {
        // Only this request changes a level. The two direction requests are traced and succeed
        // without touching the pin.
        pins[rec->pin].level = rec->value;
    }
    return c.done(0);
}

// The count of earlier successful readings selects the result, and rtc_ioctl raises it afterwards,
// so the first reading uses 0.
time_t clock_reading()
{
    long n = clock_state.readings;
    switch (clock_state.mode) {
    case R_REAL:
        if (n == 0) clock_state.first_ms = now_ms();
        return clock_state.start + (now_ms() - clock_state.first_ms) / 1000;
    // With a step of 5 the readings are the start time, then 5 and 10 seconds later, however much
    // real time passes between them.
    case R_STEP: return clock_state.start + n * clock_state.step;
    case R_SECONDS: {
        tm t;
        gmtime_r(&clock_state.start, &t);
        // Only the second is replaced, and the last entry repeats. From 13:18:18 a list "58,59,0"
        // gives 13:18:58, 13:18:59 and then 13:18:00, since the minute does not move on.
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
    // Reached only when no rule or null argument stopped the call, so a failed reading does not
    // use up a step or a list entry.
    ++clock_state.readings;
    tm t;
    // The record keeps the tm conventions, with years from 1900 and months from 0. The trace adds
    // these back to show the calendar date.
    gmtime_r(&now, &t);
    *out = rtc_record{t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                      t.tm_year, t.tm_wday, t.tm_yday, 0};
    c.body.add(" time=%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec);
    return c.done(0);
}

// The line settings are written to the trace and change nothing in how later writes behave.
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
    if (line == nullptr) return c.refused() ? c.refuse() : c.fail(EFAULT);
    c.body.add(" words=%u,%u,%u,%u,%u", line->words[0], line->words[1], line->words[2],
               line->words[3], line->words[4]);
    if (c.refused()) return c.refuse();
    return c.done(0);
}

// The caller has checked that fd is tracked. Card nodes and files under /mnt fall through to the
// common part below.
long sim_ioctl(int fd, unsigned long request, unsigned long arg)
{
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
    // The descriptor behind a card node is really /dev/null, so the request is answered here. A
    // /mnt file is a real file and its request goes on.
    if (f.what == K_CARD_NODE) return c.fail(ENOTTY);
    long r = real.ioctl(fd, request, arg);
    c.err = errno;
    return c.done(r);
}

// ---------------------------------------------------------------- data calls

void add_hex(text &t, const void *buf, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(buf);
    // Shows at most 64 bytes as 128 digits. The len= field before it gives the full size.
    size_t shown = n < 64 ? n : 64;
    t.add(" hex=");
    for (size_t i = 0; i < shown; ++i)
        t.add("%02x", p[i]);
}

// Seeking by 0 from the current place reports the position without moving it.
long long position(int fd)
{
    return real.lseek64(fd, 0, SEEK_CUR);
}

ssize_t sim_write(int fd, const void *buf, size_t n)
{
    const open_file &f = files[fd];
    call c;
    begin(c, "write", nullptr, -1, f.path);
    if (f.what == K_FILE) {
        // Taken before the write, since both the trace and the loss of data depend on where the
        // write begins.
        long long off = position(fd);
        c.body.add("write %s off=%lld len=%zu", f.path, off, n);
        if (c.refused()) return c.refuse();
        // A card that acknowledges data past a point and keeps none of it.
        if (f.on_card && drop_after >= 0 && off + static_cast<long long>(n) > drop_after) {
            // With drop_after at 1000, a write of 300 bytes at offset 900 stores 100 bytes and
            // still returns 300. From offset 1000 on nothing is stored.
            size_t kept = off >= drop_after ? 0 : static_cast<size_t>(drop_after - off);
            ssize_t w = kept > 0 ? real.write(fd, buf, kept) : 0;
            if (w < 0) {
                c.err = errno;
                return c.done(-1);
            }
            // Moves the position over the lost bytes, so the program finds it where a full write
            // would have left it. Seeking alone does not lengthen the file, so its size can still
            // betray the loss.
            real.lseek64(fd, static_cast<off64_t>(n - static_cast<size_t>(w)), SEEK_CUR);
            return c.done(static_cast<long>(n));
        }
        ssize_t w = real.write(fd, buf, n);
        c.err = errno;
        return c.done(w);
    }
    c.body.add("write %s len=%zu", f.path, n);
    add_hex(c.body, buf, n);
    if (c.refused()) return c.refuse();
    if (f.accmode == O_RDONLY) return c.fail(EBADF);
    if (f.what == K_PEXIO || f.what == K_RTC) return c.fail(EINVAL);
    // Card nodes, and a UART without a result list, accept the whole buffer.
    if (f.what != K_UART || uart_results_n == 0) return c.done(static_cast<long>(n));
    // With "uart_write 3,-1" the first write of three or more bytes returns 3, and each later one
    // fails with EIO.
    long r = uart_results[uart_results_i];
    if (uart_results_i + 1 < uart_results_n) ++uart_results_i;
    if (r < 0) return c.fail(EIO);
    // A listed result larger than the request is cut to the request, as a write cannot return more
    // than it was given.
    return c.done(static_cast<size_t>(r) < n ? r : static_cast<long>(n));
}

ssize_t sim_read(int fd, void *buf, size_t n)
{
    const open_file &f = files[fd];
    call c;
    begin(c, "read", nullptr, -1, f.path);
    if (f.what != K_FILE) {
        c.body.add("read %s len=%zu", f.path, n);
        if (c.refused()) return c.refuse();
        // A device has nothing to deliver, so a read ends at once with 0, as at the end of a file.
        return c.done(0);
    }
    c.body.add("read %s off=%lld len=%zu", f.path, position(fd), n);
    if (c.refused()) return c.refuse();
    ssize_t r = real.read(fd, buf, n);
    c.err = errno;
    return c.done(r);
}

long long sim_lseek(int fd, long long off, int whence)
{
    const open_file &f = files[fd];
    call c;
    begin(c, "lseek", nullptr, -1, f.path);
    c.body.add("lseek %s off=%lld whence=%d", f.path, off, whence);
    if (c.refused()) return c.refuse();
    long long r = real.lseek64(fd, off, whence);
    c.err = errno;
    // The trace keeps longs, which the offsets of the card's files fit.
    long shown = c.done(static_cast<long>(r));
    // The full 64-bit offset is returned, since shown may be narrower on a 32-bit host. Only a
    // result forced by a rule is taken from shown.
    return c.fault != nullptr && c.fault->with_result ? shown : r;
}

int sim_close(int fd)
{
    open_file &f = files[fd];
    call c;
    begin(c, "close", nullptr, -1, f.path);
    c.body.add("close %s", f.path);
    // Freed before the real close. Once that returns, the number can be given to another open, and
    // clearing the slot later could wipe out the new entry.
    f.what = K_NONE;
    int r = real.close(fd);
    c.err = errno;
    // Asked after the close, unlike in the other handlers: an injected failure still releases the
    // descriptor, as Linux does when close reports EIO.
    if (c.refused()) return static_cast<int>(c.refuse());
    return static_cast<int>(c.done(r));
}

// ---------------------------------------------------------------- names: stat, mount, statfs

template <class ST> void fill_node(ST *st, int dev)
{
    memset(st, 0, sizeof *st);
    const device &d = DEVICES[dev];
    // Card nodes appear as block devices and the others as character devices, so a program that
    // tests the file type gets the expected answer.
    st->st_mode = (d.what == K_CARD_NODE ? S_IFBLK : S_IFCHR) | 0660;
    st->st_rdev = makedev(d.major, d.minor);
    st->st_nlink = 1;
    st->st_blksize = 4096;
}

// Serves a stat-like call on a simulated name; `pass` does it on the real (or mapped) path.
template <class ST, class PASS> bool sim_stat(const char *path, ST *st, PASS pass, int *result)
{
    if (!started) start();
    int dev = find_device(path);
    if (dev < 0 && !is_mnt_path(path)) return false;
    call c;
    // The stat, lstat, fstatat and statx calls share this one kind, so a single "stat" rule counts
    // them together.
    begin(c, "stat", nullptr, -1, path);
    c.body.add("stat %s", path);
    if (c.refused()) {
        *result = static_cast<int>(c.refuse());
        return true;
    }
    if (dev >= 0) {
        if (missing[dev]) {
            *result = static_cast<int>(c.fail(ENOENT));
            return true;
        }
        fill_node(st, dev);
        *result = static_cast<int>(c.done(0));
        return true;
    }
    char mapped[PATH_MAX];
    map_mnt(path, mapped, sizeof mapped);
    int r = pass(mapped, st);
    c.err = errno;
    *result = static_cast<int>(c.done(r));
    return true;
}

template <class SF> void fill_statfs(SF *sf)
{
    memset(sf, 0, sizeof *sf);
    sf->f_type = 0x4d44; // MSDOS_SUPER_MAGIC
    // The field types differ between statfs and statfs64 and between hosts, so each cast takes its
    // type from the field.
    sf->f_bsize = static_cast<decltype(sf->f_bsize)>(fs_bsize);
    sf->f_frsize = static_cast<decltype(sf->f_frsize)>(fs_bsize);
    sf->f_blocks = static_cast<decltype(sf->f_blocks)>(fs_blocks);
    sf->f_bfree = static_cast<decltype(sf->f_bfree)>(fs_bavail);
    sf->f_bavail = static_cast<decltype(sf->f_bavail)>(fs_bavail);
    sf->f_namelen = 260;
}

template <class SF, class PASS> bool sim_statfs(const char *path, SF *sf, PASS pass, int *result)
{
    if (!started) start();
    if (!is_mnt_path(path)) return false;
    call c;
    begin(c, "statfs", nullptr, -1, path);
    c.body.add("statfs %s", path);
    if (c.refused()) {
        *result = static_cast<int>(c.refuse());
        return true;
    }
    int r;
    // The host directory's own figures would describe the host's disk, so they are replaced while
    // the card is mounted. Otherwise the host answers for /mnt.
    if (mounted) {
        fill_statfs(sf);
        r = 0;
    } else {
        r = pass(path, sf);
        c.err = errno;
    }
    // On failure the structure may not have been filled, so its figures are traced only on
    // success.
    if (r == 0)
        c.body.add(" bsize=%llu blocks=%llu bavail=%llu",
                   static_cast<unsigned long long>(sf->f_bsize),
                   static_cast<unsigned long long>(sf->f_blocks),
                   static_cast<unsigned long long>(sf->f_bavail));
    *result = static_cast<int>(c.done(r));
    return true;
}

bool is_card_node(const char *path)
{
    int dev = find_device(path);
    return dev >= 0 && DEVICES[dev].what == K_CARD_NODE;
}

int sim_mount(const char *source, const char *target, const char *type, unsigned long flags,
              const void *data)
{
    call c;
    begin(c, "mount", nullptr, -1, source, target);
    c.body.add("mount %s %s type=%s flags=0x%lx data=%s", source ? source : "null",
               target ? target : "null", type ? type : "null", flags, data ? "set" : "null");
    if (c.refused()) return static_cast<int>(c.refuse());
    if (target == nullptr || strcmp(target, "/mnt") != 0) return static_cast<int>(c.fail(EINVAL));
    int dev = find_device(source);
    // is_card_node comes first and is false when dev is -1, so missing[] is not read with that
    // index.
    if (!is_card_node(source) || missing[dev]) return static_cast<int>(c.fail(ENOENT));
    if (mounted) return static_cast<int>(c.fail(EBUSY));
    if (type == nullptr || strcmp(type, "vfat") != 0) return static_cast<int>(c.fail(EINVAL));
    struct stat st;
    // Uses the real stat, so this check leaves no line in the trace and is not counted by a rule.
    if (card_dir[0] == '\0' || real.stat(card_dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return static_cast<int>(c.fail(ENOMEDIUM));
    // Nothing is mounted on the host, and no privilege is needed. From here on map_mnt sends /mnt
    // names to the card directory.
    mounted = true;
    return static_cast<int>(c.done(0));
}

int sim_umount(const char *target, int flags, bool with_flags)
{
    call c;
    begin(c, "umount", nullptr, -1, target);
    c.body.add("umount %s", target);
    if (with_flags) c.body.add(" flags=0x%x", static_cast<unsigned>(flags));
    if (c.refused()) return static_cast<int>(c.refuse());
    if (!mounted) return static_cast<int>(c.fail(EINVAL));
    // An open card file keeps the card busy, as on a real system, so a descriptor the program
    // forgot to close shows up here. The flags are traced but do not override this.
    if (open_card_files() > 0) return static_cast<int>(c.fail(EBUSY));
    mounted = false;
    return static_cast<int>(c.done(0));
}

int sim_unlink(const char *path, int dirfd, int flags, bool at)
{
    call c;
    begin(c, "unlink", nullptr, -1, path);
    c.body.add("unlink %s", path);
    if (c.refused()) return static_cast<int>(c.refuse());
    char mapped[PATH_MAX];
    map_mnt(path, mapped, sizeof mapped);
    // The mapped path is absolute, so dirfd has no effect. unlinkat is kept for its flags, which
    // can ask for a directory to be removed.
    int r = at ? real.unlinkat(dirfd, mapped, flags) : real.unlink(mapped);
    c.err = errno;
    return static_cast<int>(c.done(r));
}

mode_t va_mode(int flags, va_list ap)
{
    // Reading a variadic argument that was not passed is undefined, so the mode is fetched only
    // when the flags require one.
    return needs_mode(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

// ---------------------------------------------------------------- the interposed entry points

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_open(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_open(path, flags, mode);
}

// Entry point that the GNU C library's fortified headers use for an open without a mode. Without
// it such programs would bypass the simulation.
int __open_2(const char *path, int flags)
{
    return do_open(path, flags, 0);
}
int __open64_2(const char *path, int flags)
{
    return do_open(path, flags, 0);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = va_mode(flags, ap);
    va_end(ap);
    return do_openat(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return do_openat(dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char *path, int flags)
{
    return do_openat(dirfd, path, flags, 0);
}

int creat(const char *path, mode_t mode)
{
    // Going through do_open makes a creat count and trace as an open with these flags.
    return do_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}
int creat64(const char *path, mode_t mode)
{
    return do_open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int close(int fd)
{
    if (!tracked(fd)) {
        // Covers a call that arrives before the constructor. It loads only the pointers, because a
        // full start() opens files and reads the scenario.
        if (real.close == nullptr) resolve();
        return real.close(fd);
    }
    return sim_close(fd);
}

// Signal handlers write through here: the untracked path touches nothing but a table.
ssize_t write(int fd, const void *buf, size_t n)
{
    if (!tracked(fd)) {
        if (real.write == nullptr) resolve();
        return real.write(fd, buf, n);
    }
    return sim_write(fd, buf, n);
}

ssize_t read(int fd, void *buf, size_t n)
{
    if (!tracked(fd)) {
        if (real.read == nullptr) resolve();
        return real.read(fd, buf, n);
    }
    return sim_read(fd, buf, n);
}

ssize_t __read_chk(int fd, void *buf, size_t n, size_t buflen)
{
    // Keeps the fortified check of the C library: a request larger than the buffer ends the
    // program. The call below then passes through our read, so a tracked descriptor is still
    // simulated.
    if (n > buflen) abort();
    return read(fd, buf, n);
}

off_t lseek(int fd, off_t off, int whence)
{
    if (!tracked(fd)) {
        if (real.lseek == nullptr) resolve();
        return real.lseek(fd, off, whence);
    }
    return static_cast<off_t>(sim_lseek(fd, off, whence));
}

off64_t lseek64(int fd, off64_t off, int whence)
{
    if (!tracked(fd)) {
        if (real.lseek64 == nullptr) resolve();
        return real.lseek64(fd, off, whence);
    }
    return sim_lseek(fd, off, whence);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // Taken as an unsigned long, which on Linux is wide enough for a pointer as well as for a
    // plain number such as the step count.
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (!tracked(fd)) {
        if (real.ioctl == nullptr) resolve();
        return real.ioctl(fd, request, arg);
    }
    return static_cast<int>(sim_ioctl(fd, request, arg));
}

int stat(const char *path, struct stat *st)
{
    int r;
    if (sim_stat(
            path, st, [](const char *p, struct stat *s) { return real.stat(p, s); }, &r))
        return r;
    // sim_stat has already called start(), so the real pointer is set.
    return real.stat(path, st);
}

int stat64(const char *path, struct stat64 *st)
{
    int r;
    if (sim_stat(
            path, st, [](const char *p, struct stat64 *s) { return real.stat64(p, s); }, &r))
        return r;
    return real.stat64(path, st);
}

int lstat(const char *path, struct stat *st)
{
    int r;
    // Differs from stat only in the function passed on, so a symbolic link inside the card
    // directory is reported as a link.
    if (sim_stat(
            path, st, [](const char *p, struct stat *s) { return real.lstat(p, s); }, &r))
        return r;
    return real.lstat(path, st);
}

int lstat64(const char *path, struct stat64 *st)
{
    int r;
    if (sim_stat(
            path, st, [](const char *p, struct stat64 *s) { return real.lstat64(p, s); }, &r))
        return r;
    return real.lstat64(path, st);
}

int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    int r;
    auto pass = [flags](const char *p, struct stat *s) {
        // The path handed over is absolute after mapping, so AT_FDCWD replaces the caller's dirfd.
        // The flags are kept because they decide whether links are followed.
        return real.fstatat(AT_FDCWD, p, s, flags);
    };
    if (path[0] == '/' && sim_stat(path, st, pass, &r)) return r;
    // A relative path skips sim_stat and with it the start-up, so it is ensured here.
    if (!started) start();
    return real.fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    int r;
    auto pass = [flags](const char *p, struct stat64 *s) {
        return real.fstatat64(AT_FDCWD, p, s, flags);
    };
    if (path[0] == '/' && sim_stat(path, st, pass, &r)) return r;
    if (!started) start();
    return real.fstatat64(dirfd, path, st, flags);
}

int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *stx)
{
    if (!started) start();
    if (path[0] != '/' || (find_device(path) < 0 && !is_mnt_path(path)))
        return real.statx(dirfd, path, flags, mask, stx);
    // Served through the stat64 rules, then moved over field by field.
    struct stat64 st;
    int r;
    auto pass = [&](const char *p, struct stat64 *) {
        // For a /mnt file this fills the caller's stx directly and leaves st untouched, so st may
        // be read only for a device.
        return real.statx(AT_FDCWD, p, flags, mask, stx);
    };
    int dev = find_device(path);
    // The test above has settled that the name is simulated, so the call is always served and r is
    // set.
    sim_stat(path, &st, pass, &r);
    if (r == 0 && dev >= 0) {
        memset(stx, 0, sizeof *stx);
        // Tells the caller which fields count as filled. Those not set here, such as size and
        // times, stay 0 from the memset.
        stx->stx_mask = STATX_BASIC_STATS;
        stx->stx_mode = static_cast<uint16_t>(st.st_mode);
        stx->stx_nlink = 1;
        stx->stx_blksize = 4096;
        stx->stx_rdev_major = major(st.st_rdev);
        stx->stx_rdev_minor = minor(st.st_rdev);
    }
    return r;
}

int statfs(const char *path, struct statfs *sf)
{
    int r;
    if (sim_statfs(
            path, sf, [](const char *p, struct statfs *s) { return real.statfs(p, s); }, &r))
        return r;
    return real.statfs(path, sf);
}

int statfs64(const char *path, struct statfs64 *sf)
{
    int r;
    if (sim_statfs(
            path, sf, [](const char *p, struct statfs64 *s) { return real.statfs64(p, s); }, &r))
        return r;
    return real.statfs64(path, sf);
}

int mount(const char *source, const char *target, const char *type, unsigned long flags,
          const void *data)
{
    if (!started) start();
    // Either name is enough, so a card node with a wrong target, or a wrong source on /mnt, gets
    // the simulated error instead of reaching the host's mount.
    bool ours = is_card_node(source) || (target != nullptr && strcmp(target, "/mnt") == 0);
    if (!ours) return real.mount(source, target, type, flags, data);
    return sim_mount(source, target, type, flags, data);
}

int umount(const char *target)
{
    if (!started) start();
    // Only the exact name is ours. Another spelling, such as one with a trailing slash, goes to
    // the real call.
    if (target == nullptr || strcmp(target, "/mnt") != 0) return real.umount(target);
    return sim_umount(target, 0, false);
}

int umount2(const char *target, int flags)
{
    if (!started) start();
    if (target == nullptr || strcmp(target, "/mnt") != 0) return real.umount2(target, flags);
    return sim_umount(target, flags, true);
}

int unlink(const char *path)
{
    if (!started) start();
    if (!is_mnt_path(path)) return real.unlink(path);
    return sim_unlink(path, AT_FDCWD, 0, false);
}

int unlinkat(int dirfd, const char *path, int flags)
{
    if (!started) start();
    if (!is_mnt_path(path)) return real.unlinkat(dirfd, path, flags);
    // The path is absolute here, so the caller's dirfd can be dropped. Relative names have gone to
    // the real call above.
    return sim_unlink(path, AT_FDCWD, flags, true);
}

} // extern "C"
