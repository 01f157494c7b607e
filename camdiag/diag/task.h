// Thread listing of /proc: the walk behind taskShow.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernel keeps at most 15 characters of a task name.
constexpr size_t TASK_NAME_MAX = 15;

struct task_stat {
    char name[TASK_NAME_MAX + 1];
    char state;
    uint32_t parent;
};

// What parse_stat_line found in a stat text.
enum stat_parse {
    STAT_NO_NAME = -1,  // no "(name)": the entry is not listed
    STAT_NO_FIELDS = 0, // name found, state or parent id missing
    STAT_OK = 1,
};

// Reads one /proc stat text of `len` bytes (it ends earlier at a NUL byte). The name is
// what stands between the first '(' and the last ')', cut to TASK_NAME_MAX characters;
// the state is the character two after the last ')', the parent id the number after it.
// Never reads outside text[0..len). `out->name` is set unless STAT_NO_NAME; state and
// parent only with STAT_OK.
stat_parse parse_stat_line(const char *text, size_t len, task_stat *out);

// True only when the stat text shows, within its `len` bytes (or up to a NUL byte), a thread
// count of exactly 1 as the kernel writes it: the 18th field after the last ')', each field
// after a single blank, the count followed by a blank. A short, cut or odd text says false.
bool stat_shows_one_thread(const char *text, size_t len);

// Lists the numbered subdirectories of `dir` and the numbered subdirectories of each one's
// task directory, leaving out the entry `skip_id`. Returns the lines listed plus the
// thread lines of processes not named camcore, or -1 when `dir` cannot be opened. A task
// directory is not opened when the stat text read shows a single thread. The
// thread lines of camcore processes are stored in *camcore_threads (when given) at the end
// of a successful walk.
int task_walk(const char *dir, int *camcore_threads, uint32_t skip_id);
