// Preloaded into pt on a host: plays /dev/pexio, /dev/rtc, /dev/uart1, the SD card and its
// mount on /mnt, by the rules of README.md; every other call goes on to the C library.
// What the library's files share: the C library's own calls, the devices and the open
// descriptors, the scenario's state, the trace and the record of one simulated call.
// The first include of each file: both the plain and the 64-bit entry points are defined, so no
// offset redirection.
#pragma once

#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include "contract.h"

namespace sim
{

using namespace board;

// ---- the C library underneath (libc.cpp)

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
extern real_calls real;
void resolve();

// ---- devices and descriptors (devices.cpp)

enum kind { K_NONE, K_PEXIO, K_RTC, K_UART, K_CARD_NODE, K_FILE };

struct device {
    const char *path;
    kind what;
    unsigned major, minor;
};

inline constexpr device DEVICES[] = {
    {"/dev/pexio", K_PEXIO, 10, 60},      {"/dev/rtc", K_RTC, 254, 0},
    {"/dev/uart1", K_UART, 4, 65},        {"/dev/mmc11", K_CARD_NODE, 179, 17},
    {"/dev/mmc01", K_CARD_NODE, 179, 1},  {"/dev/mmc111", K_CARD_NODE, 179, 18},
    {"/dev/mmc011", K_CARD_NODE, 179, 2},
};
constexpr int DEVICE_COUNT = sizeof DEVICES / sizeof DEVICES[0];
extern bool missing[DEVICE_COUNT];

int find_device(const char *path);
bool is_mnt_path(const char *path);

constexpr int FD_MAX = 1024;
constexpr int NAME_MAX_LEN = 256;

struct open_file {
    kind what;
    int accmode;
    bool on_card; // a file of the mounted card, not of the real /mnt
    char path[NAME_MAX_LEN];
};
extern open_file files[FD_MAX];

bool tracked(int fd);

bool needs_mode(int flags);
// The path that a /mnt name stands for: on the card while it is mounted.
void map_mnt(const char *path, char *out, size_t size);
int open_card_files();
int do_open(const char *path, int flags, mode_t mode);
int do_openat(int dirfd, const char *path, int flags, mode_t mode);

ssize_t sim_write(int fd, const void *buf, size_t n);
ssize_t sim_read(int fd, void *buf, size_t n);
long long sim_lseek(int fd, long long off, int whence);
int sim_close(int fd);

// ---- scenario state (scenario.cpp)

enum pin_mode { P_FOLLOW, P_LOOPBACK, P_STUCK, P_INVERTED, P_SEQ };
constexpr int PIN_COUNT = 256;
constexpr int LIST_MAX = 64;

struct pin_state {
    pin_mode mode;
    uint32_t stuck;
    int source;     // loopback: the output pin
    uint32_t level; // last value written (or the initial level)
    uint32_t seq[LIST_MAX];
    int seq_n, seq_i;
};
extern pin_state pins[PIN_COUNT];

extern uint8_t boot_record[BOOT_RECORD_SIZE];

enum rtc_mode { R_REAL, R_STEP, R_SECONDS };
struct clock_settings {
    time_t start;
    rtc_mode mode;
    long step;
    int seconds[LIST_MAX];
    int seconds_n;
    long readings; // successful readings so far
    long long first_ms;
};
extern clock_settings clock_state;

extern long uart_results[LIST_MAX];
extern int uart_results_n, uart_results_i;

extern unsigned long long fs_bsize, fs_blocks, fs_bavail;
extern long long drop_after;
extern bool mounted;
extern char card_dir[PATH_MAX];

enum which_mode { W_ALL, W_LIST, W_FROM };
struct fail_rule {
    char kind[24];
    long pin;
    char path[NAME_MAX_LEN];
    which_mode which;
    long list[LIST_MAX];
    int list_n;
    bool with_result;
    int err;
    long result;
    long seen;
};
constexpr int RULE_MAX = 64;
extern fail_rule rules[RULE_MAX];
extern int rule_count;

extern int trace_fd;
extern long call_seq;
extern const char *scenario_name;

long long now_ms();

extern bool started;
void start();

// ---- trace (trace.cpp)

void trace_line(long seq, const char *body, long result, int err);
void trace_frame(const char *text);

// Appends printf text to a fixed buffer, never past its end.
struct text {
    char buf[768];
    size_t len = 0;
    text() { buf[0] = '\0'; }
    __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...)
    {
        if (len >= sizeof buf - 1) return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, sizeof buf - len, fmt, ap);
        va_end(ap);
        size_t room = sizeof buf - 1 - len;
        if (n > 0) len += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
    }
};

// ---- one simulated call (trace.cpp)

struct call {
    long seq;
    const fail_rule *fault;
    text body;
    int err = 0;
    // Returns the call's result, after the trace line; -1 sets errno.
    long done(long result)
    {
        if (fault != nullptr && fault->with_result) result = fault->result;
        if (result == -1 && err == 0) err = EIO;
        trace_line(seq, body.buf, result, result == -1 ? err : 0);
        if (result == -1) errno = err;
        return result;
    }
    long fail(int e)
    {
        err = e;
        return done(-1);
    }
    // An injected failure: nothing is done.
    bool refused() const { return fault != nullptr && !fault->with_result; }
    long refuse()
    {
        err = fault->err;
        trace_line(seq, body.buf, -1, err);
        errno = err;
        return -1;
    }
};

// Numbers the call and finds the injected failure, if any; every rule counts what it matches.
void begin(call &c, const char *name, const char *request, long pin, const char *path,
           const char *path2 = nullptr);

// ---- device requests (requests.cpp)

long sim_ioctl(int fd, unsigned long request, unsigned long arg);

} // namespace sim
