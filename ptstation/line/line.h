// The line to pt: a serial port in raw mode, or a command on a pseudo-terminal of its own.
// Every way out (return, exit, a signal) puts back the terminal settings the station changed.
#pragma once

#include <string>
#include <sys/types.h>

struct pt_line {
    pt_line() = default;
    pt_line(const pt_line &) = delete;
    pt_line &operator=(const pt_line &) = delete;
    ~pt_line();

    int fd = -1;
    pid_t child = -1; // the command's process (pseudo-terminal mode)
    bool child_ended = false;
    int child_status = 0;    // wait status
    bool dropped = false;    // nothing more can come: hang-up, read error, the command's end
    std::string drop_reason; // UTF-8, for the report
    std::string description; // "/dev/ttyUSB0 115200 8N1" or the command
};

// The open line handed from one owner to another (a loop keeps it between boards); `from`
// is left owning nothing.
void line_move(pt_line *to, pt_line *from);

// Number -> termios speed; false for a rate the C library has no constant for.
bool baud_constant(long baud, unsigned *speed);

// Opens the port raw at `baud`, 8N1, no flow control, modem lines ignored; its settings are
// restored when the line is closed or the station ends. Empty on success, else why not.
std::string line_open_serial(pt_line *l, const char *path, long baud);
// Starts argv on a new pseudo-terminal as its controlling terminal, in a session of its own;
// the station becomes the reaper of whatever the command leaves behind.
std::string line_spawn(pt_line *l, char *const argv[]);

// Up to `size` bytes within timeout_ms: > 0 bytes read, 0 nothing yet, -1 the line dropped.
int line_read(pt_line *l, char *buf, int size, int timeout_ms);
// All of `bytes`, or false (then the line counts as dropped).
bool line_write(pt_line *l, const std::string &bytes);
// Settings restored; the command hung up on, then its process group, its session and every
// process left behind by them ended. Once; also when the line goes out of scope.
void line_close(pt_line *l);
