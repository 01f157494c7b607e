// Thread listing of /proc.
#include "task.h"

#include "diag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr size_t kPathSize = 64; // room for /proc/<pid>/task/<tid>/stat with 32-bit ids
constexpr size_t kStatSize = 128;
// Directory entries are read in batches into the stack, one buffer per level: no
// allocation per process.
constexpr size_t kDentSize = 16384;
constexpr size_t kOutSize = 16384;
// The thread count's place among the stat line's fields after the name (state is 1).
constexpr int kThreadsField = 18;
constexpr uint32_t kNoSkip = 0xFFFFFFFFu;
constexpr char kCamcore[] = "camcore";

bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading decimal digits, saturating at the 32-bit limit the way strtoul reads on the
// 32-bit target.
uint32_t read_id(const char *s)
{
    uint64_t v = 0;
    for (; is_digit(*s); ++s) {
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

// "%u" as the C library scans it (white space, one sign, at least one digit), bounded by
// `end`; false when there is no number.
bool scan_unsigned(const char *p, const char *end, uint32_t *out)
{
    while (p < end && is_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || !is_digit(*p)) return false;
    uint64_t v = 0;
    bool overflow = false;
    for (; p < end && is_digit(*p); ++p) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu) {
            overflow = true;
            v = 0xFFFFFFFFu;
        }
    }
    uint32_t u = static_cast<uint32_t>(v);
    *out = overflow ? 0xFFFFFFFFu : negative ? 0u - u : u;
    return true;
}

// Any process can name itself: a line end or terminal escape in a name would forge listing
// lines or drive the engineer's terminal. Control bytes show as '?', as ps shows them; every
// other byte (the high bytes of GBK or UTF-8 names too) stays.
void make_printable(char *name)
{
    for (; *name != '\0'; ++name) {
        unsigned char c = static_cast<unsigned char>(*name);
        if (c < 0x20 || c == 0x7F) *name = '?';
    }
}

} // namespace

stat_parse parse_stat_line(const char *text, size_t len, task_stat *out)
{
    const char *end = static_cast<const char *>(memchr(text, '\0', len));
    if (!end) end = text + len;
    const char *close = nullptr;
    for (const char *p = end; p > text;) {
        if (*--p == ')') {
            close = p;
            break;
        }
    }
    if (!close) return STAT_NO_NAME;
    const char *open =
        static_cast<const char *>(memchr(text, '(', static_cast<size_t>(close - text)));
    if (!open) return STAT_NO_NAME;
    size_t n = static_cast<size_t>(close - open - 1);
    if (n > TASK_NAME_MAX) n = TASK_NAME_MAX;
    memcpy(out->name, open + 1, n);
    out->name[n] = '\0';

    // Past the ')' and the blank after it; a text that ends there has no fields.
    const char *p = end - close > 2 ? close + 2 : end;
    if (p >= end) return STAT_NO_FIELDS;
    char state = *p++;
    uint32_t parent = 0;
    if (!scan_unsigned(p, end, &parent)) return STAT_NO_FIELDS;
    out->state = state;
    out->parent = parent;
    return STAT_OK;
}

bool stat_shows_one_thread(const char *text, size_t len)
{
    const char *end = static_cast<const char *>(memchr(text, '\0', len));
    if (!end) end = text + len;
    const char *p = nullptr;
    for (const char *q = end; q > text;) {
        if (*--q == ')') {
            p = q + 1;
            break;
        }
    }
    if (!p) return false;
    // The fields after the name, one blank before each; the thread count is the 18th.
    for (int field = 1; field < kThreadsField; ++field) {
        if (p >= end || *p != ' ') return false;
        const char *start = ++p;
        while (p < end && *p != ' ')
            ++p;
        if (p == start) return false;
    }
    // " 1 ": a count that reaches the end of the bytes read may go on past them.
    return end - p >= 3 && p[0] == ' ' && p[1] == '1' && p[2] == ' ';
}

namespace
{

// The listing is gathered here and handed to stdout in large pieces, in order with whatever
// else the caller prints.
struct listing {
    char text[kOutSize];
    size_t used = 0;
};

void flush(listing *out)
{
    if (out->used != 0) fwrite(out->text, 1, out->used, stdout);
    out->used = 0;
}

void put(listing *out, const char *s, size_t n)
{
    if (out->used + n > sizeof out->text) {
        flush(out);
        if (n > sizeof out->text) {
            fwrite(s, 1, n, stdout);
            return;
        }
    }
    memcpy(out->text + out->used, s, n);
    out->used += n;
}

void put_text(listing *out, const char *s)
{
    put(out, s, strlen(s));
}

// The decimal digits of v, written backwards to end at `end`; returns where they start.
char *format_u32(uint32_t v, char *end)
{
    char *p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return p;
}

// "%4u": right-aligned in four characters, wider when the number is.
char *pad4(uint32_t v, char *at)
{
    char digits[10];
    char *end = digits + sizeof digits;
    char *p = format_u32(v, end);
    size_t n = static_cast<size_t>(end - p);
    for (size_t i = n; i < 4; ++i)
        *at++ = ' ';
    memcpy(at, p, n);
    return at + n;
}

// "%4u  %4u     %c    %s\n"
void put_task_line(listing *out, uint32_t id, const task_stat &ts)
{
    char line[64];
    char *p = pad4(id, line);
    memcpy(p, "  ", 2);
    p = pad4(ts.parent, p + 2);
    memcpy(p, "     ", 5);
    p[5] = ts.state;
    memcpy(p + 6, "    ", 4);
    p += 10;
    size_t n = strlen(ts.name);
    memcpy(p, ts.name, n);
    p[n] = '\n';
    put(out, line, static_cast<size_t>(p + n + 1 - line));
}

// "get tid = %d pthread failed !\n"
void put_stat_failure(listing *out, uint32_t id)
{
    char digits[11];
    char *end = digits + sizeof digits;
    int32_t v = static_cast<int32_t>(id);
    char *p = format_u32(v < 0 ? 0u - id : id, end);
    if (v < 0) *--p = '-';
    put_text(out, "get tid = ");
    put(out, p, static_cast<size_t>(end - p));
    put_text(out, " pthread failed !\n");
}

// "<id>/<leaf>" into buf; returns its length.
size_t entry_path(char *buf, uint32_t id, const char *leaf, size_t leaf_len)
{
    char digits[10];
    char *end = digits + sizeof digits;
    char *p = format_u32(id, end);
    size_t n = static_cast<size_t>(end - p);
    memcpy(buf, p, n);
    buf[n] = '/';
    memcpy(buf + n + 1, leaf, leaf_len + 1);
    return n + 1 + leaf_len;
}

size_t digit_count(uint32_t v)
{
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// `at`/`rel` open the directory; `path` (of `path_len` characters) is its name in messages
// and the base of the paths formed below it. Only the first level descends into task
// directories.
int walk(listing *out, int at, const char *rel, const char *path, size_t path_len,
         int *camcore_threads, uint32_t skip_id, bool descend)
{
    int fd = openat(at, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int total = 0;
    int camcore = 0;
    // The entry's type comes with it; its own attributes are read only until one read
    // shows that the directory can be searched (where it cannot, every entry fails and
    // says so) and for an entry of unknown type.
    bool searchable = false;
    alignas(dirent64) char dents[kDentSize];
    for (;;) {
        // glibc takes void *, musl a dirent pointer (its dirent64 is dirent).
        ssize_t got = getdents64(fd, reinterpret_cast<dirent64 *>(dents), sizeof dents);
        if (got <= 0) break;
        for (ssize_t off = 0; off < got;) {
            const dirent64 *d = reinterpret_cast<const dirent64 *>(dents + off);
            off += d->d_reclen;
            const char *name = d->d_name;
            unsigned char type = d->d_type;
            if (!searchable || type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    // An entry that is already gone is an ended process, not a fault.
                    if (errno != ENOENT) put_text(out, "lstat fail\n");
                    continue;
                }
                searchable = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type != DT_DIR || !is_digit(name[0])) continue;
            uint32_t id = read_id(name);
            if (id == skip_id) continue;

            // "<path>/<id>/task" must fit the path buffer; the stat path is as long.
            size_t id_len = digit_count(id);
            if (path_len + 1 + id_len + 5 >= kPathSize) continue;
            char sub[24];
            entry_path(sub, id, "stat", 4);
            int sfd = openat(fd, sub, O_RDONLY | O_CLOEXEC);
            if (sfd < 0) continue;
            char text[kStatSize];
            ssize_t n = read(sfd, text, kStatSize - 1);
            close(sfd);
            if (n < 0) continue;

            task_stat ts;
            stat_parse kind = parse_stat_line(text, static_cast<size_t>(n), &ts);
            if (kind == STAT_NO_NAME) continue;
            if (kind == STAT_OK) {
                make_printable(ts.name);
                put_task_line(out, id, ts);
                ++total;
            } else {
                put_stat_failure(out, id);
            }
            // The main thread has the process id and its line is printed already: a
            // process that says it has one thread has nothing more to list.
            if (!descend || stat_shows_one_thread(text, static_cast<size_t>(n))) continue;

            char task_path[kPathSize];
            memcpy(task_path, path, path_len);
            task_path[path_len] = '/';
            size_t task_len = path_len + 1 + entry_path(task_path + path_len + 1, id, "task", 4);
            int s =
                walk(out, fd, task_path + path_len + 1, task_path, task_len, nullptr, id, false);
            if (s < 0) {
                put_text(out, "open dir = ");
                put(out, task_path, task_len);
                put_text(out, " failed.\n");
                continue;
            }
            if (strcmp(ts.name, kCamcore) == 0)
                camcore += s;
            else
                total += s;
        }
    }
    close(fd);
    if (camcore_threads) *camcore_threads = camcore;
    return total;
}

} // namespace

int task_walk(const char *dir, int *camcore_threads, uint32_t skip_id)
{
    listing out;
    int r = walk(&out, AT_FDCWD, dir, dir, strlen(dir), camcore_threads, skip_id, true);
    flush(&out);
    return r;
}

int task_show()
{
    // The header, the listing and the totals leave in pieces of the listing buffer: a
    // line-buffered terminal would otherwise cost one write per line.
    listing out;
    put_text(&out, " tid   pid   stat   name\n");
    int camcore = 0;
    int r = walk(&out, AT_FDCWD, "/proc", "/proc", 5, &camcore, kNoSkip, true);
    if (r <= 0) {
        put_text(&out, "The command taskShow exec failed.");
    } else {
        char totals[80];
        int n =
            snprintf(totals, sizeof totals, "dev_pthread total num = %d,camcore_pthread num = %d\n",
                     r + camcore, camcore);
        put(&out, totals, static_cast<size_t>(n));
    }
    flush(&out);
    fflush(stdout);
    return 0;
}
