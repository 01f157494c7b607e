// pt's line reader: one key at a time with the terminal out of line mode, echoed by pt.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "shell.h"
#include "texts.h"

// Blocks until descriptor 0 has something, waking once a second; a signal ends the wait early,
// and the read that follows then waits by itself.
static void wait_readable()
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(0, &set);
        timeval timeout = {1, 0};
        if (select(1, &set, nullptr, nullptr, &timeout) != 0) return;
    }
}

// The settings found and the raw ones set, for the signal handlers while a line is read.
static termios terminal_found;
static termios terminal_raw;
static volatile sig_atomic_t terminal_is_raw = 0;
static volatile sig_atomic_t reading = 0;

// Only the foreground process group may change the terminal: in the background (SIGTTOU
// ignored, or a shell's job) the settings are the shell's, and pt leaves them alone. A
// terminal that is not pt's controlling one has no job control: pt's to use.
// Async-signal-safe: tcgetpgrp and getpgrp are.
static bool in_foreground()
{
    pid_t fg = tcgetpgrp(0);
    return fg == -1 || fg == getpgrp();
}

// Raw from the settings there now; for readline and the SIGCONT handler (signals held).
// False when the switch itself failed.
static bool take_terminal()
{
    if (!reading || terminal_is_raw || !in_foreground()) return true;
    termios t;
    if (tcgetattr(0, &t) != 0) return true;
    terminal_found = t;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    terminal_raw = t;
    // A handler that runs before the switch puts back what is still there: no harm.
    __atomic_signal_fence(__ATOMIC_SEQ_CST); // the copies are made before the flag
    terminal_is_raw = 1;
    return tcsetattr(0, TCSANOW, &terminal_raw) == 0;
}

void terminal_put_back()
{
    if (terminal_is_raw && in_foreground()) tcsetattr(0, TCSANOW, &terminal_found);
}

void terminal_raw_again()
{
    if (terminal_is_raw) {
        if (in_foreground()) tcsetattr(0, TCSANOW, &terminal_raw);
        return;
    }
    // Started in the background and brought to the foreground since.
    take_terminal();
}

static void flush_echo()
{
    if (fflush(stdout) == EOF) fputs(TXT_READLINE_FFLUSH, stdout);
}

readline_status readline(char *buf, int max)
{
    if (buf == nullptr) {
        fputs(TXT_READLINE_NO_BUF, stdout);
        exit(1);
    }

    termios probe;
    bool is_terminal = tcgetattr(0, &probe) == 0;
    if (!is_terminal) fputs(TXT_READLINE_TCGETATTR, stdout);
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : TERMINAL_SIGNALS)
        sigaddset(&held, sig);
    if (is_terminal) {
        sigprocmask(SIG_BLOCK, &held, &before);
        reading = 1;
        bool raw = take_terminal();
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (!raw) fputs(TXT_READLINE_TCSETATTR, stdout);
    }

    readline_status status = READLINE_OK;
    int count = 0;
    for (;;) {
        wait_readable();
        ssize_t got = read(0, &buf[count], 1);
        if (got < 1) {
            printf(TXT_READLINE_READ, count);
            status = got == 0 ? READLINE_END : READLINE_FAILED;
            break;
        }
        char c = buf[count];
        if (c == '\n' || c == '\t') {
            buf[count] = '\0';
            break;
        }
        if (c == '\b') {
            if (count > 0) {
                fputs(TXT_READLINE_ERASE, stdout);
                flush_echo();
                --count;
            }
        } else {
            if (fputc(c, stdout) == EOF) fputs(TXT_READLINE_FPUTC, stdout);
            flush_echo();
            ++count;
        }
        if (count == max - 1) {
            buf[count] = '\0';
            break;
        }
    }

    if (is_terminal) {
        // Between the restore and clearing the flag a SIGCONT would make the terminal raw
        // again, the other way round a fatal signal would leave it raw: hold them meanwhile.
        sigprocmask(SIG_BLOCK, &held, &before);
        bool restore = terminal_is_raw && in_foreground();
        reading = 0;
        terminal_is_raw = 0;
        int restored = restore ? tcsetattr(0, TCSANOW, &terminal_found) : 0;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (restored != 0) fputs(TXT_READLINE_TCSETATTR_2, stdout);
    }
    return status;
}
