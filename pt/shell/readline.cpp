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

void terminal_put_back()
{
    if (terminal_is_raw) tcsetattr(0, TCSANOW, &terminal_found);
}

void terminal_raw_again()
{
    if (terminal_is_raw) tcsetattr(0, TCSANOW, &terminal_raw);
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

    termios saved;
    bool have_saved = tcgetattr(0, &saved) == 0;
    if (!have_saved) {
        fputs(TXT_READLINE_TCGETATTR, stdout);
    } else {
        termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        terminal_found = saved;
        terminal_raw = raw;
        // A handler that runs before the switch puts back what is still there: no harm.
        __atomic_signal_fence(__ATOMIC_SEQ_CST); // the copies are made before the flag
        terminal_is_raw = 1;
        if (tcsetattr(0, TCSANOW, &raw) != 0) fputs(TXT_READLINE_TCSETATTR, stdout);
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

    if (have_saved) {
        // Between the restore and clearing the flag a SIGCONT would make the terminal raw
        // again, the other way round a fatal signal would leave it raw: hold them meanwhile.
        sigset_t held, before;
        sigemptyset(&held);
        for (int sig : TERMINAL_SIGNALS)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &before);
        terminal_is_raw = 0;
        int restored = tcsetattr(0, TCSANOW, &saved);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (restored != 0) fputs(TXT_READLINE_TCSETATTR_2, stdout);
    }
    return status;
}
