// The trace file's lines, and how one simulated call finds the failure injected into it.
#include "sim.h"

#include <string.h>

namespace sim
{

// Writes "time number body = result", with the errno name after a -1 that carries an error. The
// line goes out in a single write, so that lines of processes appending to the same file do not
// mix.
void trace_line(long seq, const char *body, long result, int err)
{
    if (trace_fd < 0) return;
    char line[1024];
    int n;
    if (result == -1 && err != 0)
        n = snprintf(line, sizeof line, "%lld %ld %s = -1 %s\n", now_ms(), seq, body,
                     strerrorname_np(err) ? strerrorname_np(err) : "E?");
    else
        n = snprintf(line, sizeof line, "%lld %ld %s = %ld\n", now_ms(), seq, body, result);
    if (n <= 0) return;
    // snprintf() returns the length it wanted. A longer line is cut to the buffer and its last
    // byte, the terminator, becomes the newline.
    if (n >= static_cast<int>(sizeof line)) {
        n = sizeof line;
        line[n - 1] = '\n';
    }
    ssize_t w = real.write(trace_fd, line, static_cast<size_t>(n));
    (void)w;
}

void trace_frame(const char *text)
{
    if (trace_fd < 0) return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%lld 0 %s\n", now_ms(), text);
    // Text that does not fit is dropped whole, not cut as in trace_line().
    if (n > 0 && n < static_cast<int>(sizeof line)) {
        ssize_t w = real.write(trace_fd, line, static_cast<size_t>(n));
        (void)w;
    }
}

// ---------------------------------------------------------------- one simulated call

namespace
{

// Counts the match before deciding: a list of 2,5 fires on the second and fifth matching calls.
bool rule_fires(fail_rule &r)
{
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

// A rule without a path fits calls that have none.
bool path_matches(const fail_rule &r, const char *a, const char *b)
{
    if (r.path[0] == '\0') return true;
    return (a != nullptr && strcmp(r.path, a) == 0) || (b != nullptr && strcmp(r.path, b) == 0);
}

} // namespace

void begin(call &c, const char *name, const char *request, long pin, const char *path,
           const char *path2)
{
    c.seq = ++call_seq;
    c.fault = nullptr;
    for (int i = 0; i < rule_count; ++i) {
        fail_rule &r = rules[i];
        bool kind_ok = strcmp(r.kind, "any") == 0 || strcmp(r.kind, name) == 0 ||
                       (request != nullptr && strcmp(r.kind, request) == 0);
        if (!kind_ok || (r.pin >= 0 && r.pin != pin) || !path_matches(r, path, path2)) continue;
        // rule_fires() comes first so that later rules still count this call; the first rule to
        // fire supplies the fault.
        if (rule_fires(r) && c.fault == nullptr) c.fault = &r;
    }
}

} // namespace sim
