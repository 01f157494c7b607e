/* The floor under taskShow: what any listing of every process and thread must read. Each
 * process's stat text (127 bytes, as taskShow reads it), and the stat text of every further
 * thread of a process whose count is not 1; entry types from the directory, no formatting,
 * one line with the number of tasks at the end. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <unistd.h>

enum { kDents = 16384, kStat = 128, kThreadsField = 18 };

/* The 18th field after the last ')' is exactly "1". */
static int one_thread(const char *t, ssize_t n)
{
    ssize_t i = n;
    while (i > 0 && t[i - 1] != ')')
        --i;
    if (i == 0) return 0;
    for (int field = 1; field < kThreadsField; ++field) {
        if (i >= n || t[i] != ' ') return 0;
        for (++i; i < n && t[i] != ' '; ++i) {
        }
    }
    return n - i >= 3 && t[i] == ' ' && t[i + 1] == '1' && t[i + 2] == ' ';
}

/* Reads `rel`/stat below `dir`; the bytes read, or -1. */
static ssize_t read_stat(int dir, const char *rel, char *text)
{
    char path[32];
    size_t n = 0;
    while (rel[n] != '\0' && n < sizeof path - 6) {
        path[n] = rel[n];
        ++n;
    }
    const char leaf[] = "/stat";
    for (size_t i = 0; i < sizeof leaf; ++i)
        path[n + i] = leaf[i];
    int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t got = read(fd, text, kStat - 1);
    close(fd);
    return got;
}

/* The numbered directories of `rel` below `at`, each one's stat read; `descend` walks each
 * process's task directory. Returns the tasks read. */
static long walk(int at, const char *rel, const char *skip, int descend)
{
    int fd = openat(at, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    long tasks = 0;
    static char level[2][kDents] __attribute__((aligned(8)));
    char *dents = level[descend];
    for (;;) {
        ssize_t got = getdents(fd, (struct dirent *)dents, kDents);
        if (got <= 0) break;
        for (ssize_t off = 0; off < got;) {
            const struct dirent *d = (const struct dirent *)(dents + off);
            off += d->d_reclen;
            if (d->d_type != DT_DIR || d->d_name[0] < '0' || d->d_name[0] > '9') continue;
            const char *a = d->d_name, *b = skip;
            while (*a != '\0' && *a == *b)
                ++a, ++b;
            if (*a == '\0' && *b == '\0') continue;
            char text[kStat];
            ssize_t n = read_stat(fd, d->d_name, text);
            if (n <= 0) continue;
            ++tasks;
            if (!descend || one_thread(text, n)) continue;
            char task[32];
            size_t len = 0;
            for (const char *p = d->d_name; *p != '\0' && len < sizeof task - 6; ++p)
                task[len++] = *p;
            const char leaf[] = "/task";
            for (size_t i = 0; i < sizeof leaf; ++i)
                task[len + i] = leaf[i];
            tasks += walk(fd, task, d->d_name, 0);
        }
    }
    close(fd);
    return tasks;
}

int main(void)
{
    long tasks = walk(AT_FDCWD, "/proc", "", 1);
    char line[24];
    char *p = line + sizeof line;
    *--p = '\n';
    do {
        *--p = (char)('0' + tasks % 10);
        tasks /= 10;
    } while (tasks != 0 && p > line);
    return write(1, p, (size_t)(line + sizeof line - p)) > 0 ? 0 : 1;
}
