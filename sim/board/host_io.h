// What the two host helpers that show pt's GBK output share (sim/board/gbk_term.cpp,
// tools/demo-keys): a monotonic clock in ms, a whole write, and iconv across chunk boundaries.
#pragma once

#include <cerrno>
#include <iconv.h>
#include <string>
#include <time.h>
#include <unistd.h>

inline long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

inline bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// An iconv descriptor, closed with its owner.
struct converter {
    iconv_t cd;
    converter(const char *to, const char *from) : cd(iconv_open(to, from)) {}
    ~converter()
    {
        if (ok()) iconv_close(cd);
    }
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Converts what `pending` holds and takes it out. An incomplete character at its end stays for
// the next chunk unless `flush`; a byte that cannot be converted is shown as '?'.
inline std::string iconv_all(iconv_t cd, std::string &pending, bool flush)
{
    std::string out;
    char *in = pending.data();
    size_t left = pending.size();
    while (left > 0) {
        char buf[4096];
        char *op = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &op, &room);
        out.append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL && !flush) break;
        out += '?';
        ++in;
        --left;
    }
    pending.erase(0, pending.size() - left);
    return out;
}
