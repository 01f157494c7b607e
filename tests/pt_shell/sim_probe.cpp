// Makes device calls one by one, as read from standard input, and prints each result: the
// far side of the simulated board's tests. Built without 64-bit offset redirection, so that
// `open` and `open64`, `stat` and `stat64` ... are distinct entry points here.
#undef _FILE_OFFSET_BITS
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "contract.h"

// glibc's checked forms of open, normally reached through _FORTIFY_SOURCE, so they are declared by
// hand. They take no mode argument and must not be given O_CREAT; run() therefore passes them
// plain O_RDWR.
extern "C" int __open_2(const char *, int);
extern "C" int __open64_2(const char *, int);
extern "C" int __openat_2(int, const char *, int);
extern "C" int __openat64_2(int, const char *, int);

namespace
{

// The one current descriptor, used by all commands that take a handle. A new open replaces it
// without closing the old one, so scripts close first. Before the first open, -1 makes such calls
// fail with EBADF.
int fd = -1;

// Prints the symbolic name, such as ENOTTY, which does not depend on the locale. The library
// returns null for a number it does not know.
std::string err_text(int e)
{
    const char *n = strerrorname_np(e);
    return std::string("err ") + (n ? n : "?");
}

// Takes the call's return value directly, so that nothing runs between the failing call and the
// reading of errno.
std::string result(long r)
{
    return r < 0 ? err_text(errno) : "ret " + std::to_string(r);
}

// Prints "fd" rather than the number, which the tests could not predict. A failed open leaves the
// current descriptor as it was.
std::string opened(int r)
{
    if (r < 0) return err_text(errno);
    fd = r;
    return "fd";
}

// A template because stat and stat64 fill different types. The record must come by reference:
// callers write `node(stat(p, &st), st)`, and a copy could be taken before the call has filled it.
template <class ST> std::string node(int r, const ST &st)
{
    if (r != 0) return err_text(errno);
    char b[64];
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
        snprintf(b, sizeof b, "%s %u:%u", S_ISBLK(st.st_mode) ? "blk" : "chr", major(st.st_rdev),
                 minor(st.st_rdev));
    else if (S_ISDIR(st.st_mode))
        snprintf(b, sizeof b, "dir");
    else
        snprintf(b, sizeof b, "reg %lld", static_cast<long long>(st.st_size));
    return b;
}

// By reference for the same reason as in node(). The field widths differ between the two record
// types, so each value is widened to match the format.
template <class SF> std::string space(int r, const SF &sf)
{
    if (r != 0) return err_text(errno);
    char b[96];
    snprintf(
        b, sizeof b, "type %#llx bsize %llu blocks %llu bavail %llu",
        static_cast<unsigned long long>(sf.f_type), static_cast<unsigned long long>(sf.f_bsize),
        static_cast<unsigned long long>(sf.f_blocks), static_cast<unsigned long long>(sf.f_bavail));
    return b;
}

// A word that is not a known name is read as a number, so a script can also give a raw request; a
// misspelt name becomes request 0.
unsigned long request_of(const std::string &name)
{
    if (name == "GPIO_GET") return board::PEXIO_GPIO_GET;
    if (name == "GPIO_SET") return board::PEXIO_GPIO_SET;
    if (name == "GPIO_DIR") return board::PEXIO_GPIO_DIR;
    if (name == "GPIO_DIR_OUT") return board::PEXIO_GPIO_DIR_OUT;
    if (name == "ICR_DAY") return board::PEXIO_ICR_DAY;
    if (name == "ICR_NIGHT") return board::PEXIO_ICR_NIGHT;
    return strtoul(name.c_str(), nullptr, 0);
}

// Runs one command and returns the text after the arrow. The first word selects the call and must
// exist, which main() ensures by skipping blank lines.
std::string run(const std::vector<std::string> &w)
{
    const std::string &c = w[0];
    // A word left out reads as empty and, through n, as 0. That is why `gpio GPIO_GET 32` needs no
    // value.
    auto a = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    // Base 0 accepts decimal and 0x numbers alike.
    auto n = [&](size_t i) { return strtoll(a(i).c_str(), nullptr, 0); };
    // Kept in a variable because p points into it; taken from the temporary, the pointer would
    // dangle.
    const std::string first = a(1);
    const char *p = first.c_str();
    int rdwr = O_RDWR;
    int create = O_RDWR | O_CREAT | O_TRUNC;
    if (c == "open") return opened(open(p, a(2) == "create" ? create : rdwr, 0777));
    if (c == "open_ro") return opened(open(p, O_RDONLY));
    if (c == "open64") return opened(open64(p, a(2) == "create" ? create : rdwr, 0777));
    if (c == "open_2") return opened(__open_2(p, rdwr));
    if (c == "open64_2") return opened(__open64_2(p, rdwr));
    if (c == "openat") return opened(openat(AT_FDCWD, p, a(2) == "create" ? create : rdwr, 0777));
    if (c == "openat64") return opened(openat64(AT_FDCWD, p, rdwr));
    if (c == "openat_2") return opened(__openat_2(AT_FDCWD, p, rdwr));
    if (c == "openat64_2") return opened(__openat64_2(AT_FDCWD, p, rdwr));
    if (c == "creat") return opened(creat(p, 0644));
    if (c == "creat64") return opened(creat64(p, 0644));
    if (c == "close") return result(close(fd));
    if (c == "boot") {
        uint8_t rec[board::BOOT_RECORD_SIZE];
        memset(rec, 0, sizeof rec);
        int r = ioctl(fd, board::PEXIO_GET_BOOT_PARMS, rec);
        if (r != 0) return result(r);
        char b[160];
        // Joins two bytes, low one first: 11 and 16 become 0x100b.
        auto u16 = [&](int off) { return rec[off] | (rec[off + 1] << 8); };
        snprintf(b, sizeof b, "hi %#x lo %#x video %u ir %u lens %u wifi %u audio %u local %u",
                 u16(board::BOOT_BOARD_TYPE_HI), u16(board::BOOT_BOARD_TYPE_LO),
                 rec[board::BOOT_VIDEOIN_TYPE], rec[board::BOOT_IR_SUPPORT],
                 rec[board::BOOT_LENS_TYPE], rec[board::BOOT_WIFI_SUPPORT],
                 rec[board::BOOT_AUDIO_SUPPORT], rec[board::BOOT_LOCAL_OUTPUT]);
        return b;
    }
    if (c == "byte") { // one byte of the boot record
        uint8_t rec[board::BOOT_RECORD_SIZE];
        int r = ioctl(fd, board::PEXIO_GET_BOOT_PARMS, rec);
        if (r != 0) return result(r);
        return "byte " + std::to_string(rec[n(1)]);
    }
    if (c == "gpio") { // gpio REQUEST PIN [VALUE]
        // The record goes both ways: the value is sent with the request and printed as the driver
        // left it.
        board::gpio_record rec = {static_cast<uint32_t>(n(2)), static_cast<uint32_t>(n(3))};
        int r = ioctl(fd, request_of(a(1)), &rec);
        // Catches positive results too, so an injected result of 1 prints as "ret 1" without a
        // value.
        if (r != 0) return result(r);
        return "ret 0 value " + std::to_string(rec.value);
    }
    // The step count travels as the argument itself, not as a pointer to it.
    if (c == "icr") return result(ioctl(fd, request_of(a(1)), static_cast<unsigned long>(n(2))));
    if (c == "ioctl") return result(ioctl(fd, strtoul(p, nullptr, 0), 0UL));
    if (c == "rtc") {
        board::rtc_record t = {};
        int r = ioctl(fd, board::RTC_RD_TIME, &t);
        if (r < 0) return result(r);
        char b[64];
        // The record counts years from 1900 and months from 0; both are shifted to calendar form.
        snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", t.tm_year + 1900,
                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
        return b;
    }
    if (c == "line") {
        board::uart_line_record rec = {{9600, 3, 0, 0, 0}};
        return result(ioctl(fd, board::UART_SET_LINE, &rec));
    }
    if (c == "write") { // write N bytes of the value (r + i) % 256, r = the second word
        std::vector<unsigned char> buf(static_cast<size_t>(n(1)));
        // The cast wraps at 256: `write 3 160` sends a0 a1 a2, and a start of 255 is followed by
        // 0.
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<unsigned char>(n(2) + static_cast<long long>(i));
        return result(write(fd, buf.data(), buf.size()));
    }
    if (c == "read") { // read N bytes: count and the sum of the bytes
        std::vector<unsigned char> buf(static_cast<size_t>(n(1)));
        ssize_t r = read(fd, buf.data(), buf.size());
        if (r < 0) return result(r);
        unsigned long long sum = 0;
        // Adds up only the bytes really read, which may be fewer than asked for; at end of file
        // this gives "ret 0 sum 0".
        for (ssize_t i = 0; i < r; ++i)
            sum += buf[static_cast<size_t>(i)];
        return "ret " + std::to_string(r) + " sum " + std::to_string(sum);
    }
    if (c == "lseek")
        return result(static_cast<long>(lseek(fd, static_cast<off_t>(n(1)), SEEK_SET)));
    // The script gives milliseconds and usleep takes microseconds: 1100 becomes 1100000.
    if (c == "sleep") return result(usleep(static_cast<useconds_t>(n(1)) * 1000));
    if (c == "lseek64") return result(static_cast<long>(lseek64(fd, n(1), SEEK_SET)));
    struct stat st = {};
    struct stat64 st64 = {};
    if (c == "stat") return node(stat(p, &st), st);
    if (c == "stat64") return node(stat64(p, &st64), st64);
    if (c == "lstat") return node(lstat(p, &st), st);
    if (c == "lstat64") return node(lstat64(p, &st64), st64);
    if (c == "fstatat") return node(fstatat(AT_FDCWD, p, &st, 0), st);
    if (c == "fstatat64") return node(fstatat64(AT_FDCWD, p, &st64, 0), st64);
    if (c == "statx") {
        struct statx sx = {};
        int r = statx(AT_FDCWD, p, 0, STATX_BASIC_STATS, &sx);
        if (r != 0) return err_text(errno);
        // Copies the fields node() prints into a stat record, so statx gives the same text as the
        // other calls. makedev joins the two halves that node() splits again.
        struct stat conv = {};
        conv.st_mode = sx.stx_mode;
        conv.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
        conv.st_size = static_cast<off_t>(sx.stx_size);
        return node(0, conv);
    }
    struct statfs sf = {};
    struct statfs64 sf64 = {};
    if (c == "statfs") return space(statfs(p, &sf), sf);
    if (c == "statfs64") return space(statfs64(p, &sf64), sf64);
    if (c == "mount") return result(mount(p, a(2).c_str(), a(3).c_str(), 0, nullptr));
    if (c == "umount") return result(umount(p));
    if (c == "umount2") return result(umount2(p, 0));
    if (c == "unlink") return result(unlink(p));
    if (c == "unlinkat") return result(unlinkat(AT_FDCWD, p, 0));
    return "unknown command";
}

} // namespace

int main()
{
    char line[512];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        std::vector<std::string> w;
        // strtok cuts the line buffer in place, so the words are copied out.
        for (char *t = strtok(line, " \n"); t; t = strtok(nullptr, " \n"))
            w.emplace_back(t);
        if (w.empty()) continue;
        std::string r = run(w);
        // Rebuilt from the words, since the line itself has been cut up. Runs of spaces shrink to
        // one in the echo.
        std::string cmd;
        for (const auto &x : w)
            cmd += (cmd.empty() ? "" : " ") + x;
        printf("%s -> %s\n", cmd.c_str(), r.c_str());
        // Output to a pipe is buffered; flushing each line keeps the earlier results if a later
        // command crashes or hangs.
        fflush(stdout);
    }
    return 0;
}
