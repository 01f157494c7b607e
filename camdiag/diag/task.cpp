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

// `at`/`rel` open the directory; `path` is its name in messages and the base of the paths
// formed below it. Only the first level descends into task directories.
static int walk(int at, const char *rel, const char *path, int *camcore_threads, uint32_t skip_id,
                bool descend)
{
    int fd = openat(at, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int total = 0;
    int camcore = 0;
    alignas(dirent64) char dents[kDentSize];
    for (;;) {
        // glibc takes void *, musl a dirent pointer (its dirent64 is dirent).
        ssize_t got = getdents64(fd, reinterpret_cast<dirent64 *>(dents), sizeof dents);
        if (got <= 0) break;
        for (ssize_t off = 0; off < got;) {
            const dirent64 *d = reinterpret_cast<const dirent64 *>(dents + off);
            off += d->d_reclen;
            const char *name = d->d_name;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // An entry that is already gone is an ended process, not a fault.
                if (errno != ENOENT) puts("lstat fail");
                continue;
            }
            if (!S_ISDIR(st.st_mode)) continue;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            if (!is_digit(name[0])) continue;
            uint32_t id = read_id(name);
            if (id == skip_id) continue;

            // The stat path "<path>/<id>/stat" is as long as the task path.
            char task_path[kPathSize];
            int len = snprintf(task_path, sizeof task_path, "%s/%u/task", path, id);
            if (len < 0 || static_cast<size_t>(len) >= sizeof task_path) continue;
            char sub[24];
            snprintf(sub, sizeof sub, "%u/stat", id);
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
                printf("%4u  %4u     %c    %s\n", id, ts.parent, ts.state, ts.name);
                ++total;
            } else {
                printf("get tid = %d pthread failed !\n", static_cast<int>(id));
            }
            if (!descend) continue;

            snprintf(sub, sizeof sub, "%u/task", id);
            // The main thread has the process id and its line is printed already.
            int s = walk(fd, sub, task_path, nullptr, id, false);
            if (s < 0) {
                printf("open dir = %s failed.\n", task_path);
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

int task_walk(const char *dir, int *camcore_threads, uint32_t skip_id)
{
    return walk(AT_FDCWD, dir, dir, camcore_threads, skip_id, true);
}

int task_show()
{
    // One large buffer: a line-buffered terminal would cost one write per line.
    static char out[16384];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    puts(" tid   pid   stat   name");
    int camcore = 0;
    int r = task_walk("/proc", &camcore, kNoSkip);
    if (r <= 0)
        fputs("The command taskShow exec failed.", stdout);
    else
        printf("dev_pthread total num = %d,camcore_pthread num = %d\n", r + camcore, camcore);
    fflush(stdout);
    return 0;
}
