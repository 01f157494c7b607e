// Stop signals noted for the loops; terminal settings put back on every way out.
#include "signals.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

// Settings to put back; read by the signal handlers, so plain data only.
constexpr int SAVED_MAX = 4;
struct saved_settings {
    int fd;
    termios settings;
};
static saved_settings saved[SAVED_MAX];
static volatile sig_atomic_t saved_count = 0;
static volatile sig_atomic_t stop_signal = 0;

void remember_settings(int fd)
{
    if (saved_count >= SAVED_MAX) return;
    for (int i = 0; i < saved_count; ++i)
        if (saved[i].fd == fd) return;
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    saved[saved_count].fd = fd;
    saved[saved_count].settings = t;
    saved_count = saved_count + 1;
}

// Async-signal-safe: tcsetattr is.
void restore_all_settings()
{
    for (int i = saved_count - 1; i >= 0; --i)
        tcsetattr(saved[i].fd, TCSANOW, &saved[i].settings);
}

void forget_settings(int fd)
{
    for (int i = 0; i < saved_count; ++i) {
        if (saved[i].fd != fd) continue;
        tcsetattr(fd, TCSANOW, &saved[i].settings);
        saved[i] = saved[saved_count - 1];
        saved_count = saved_count - 1;
        return;
    }
}

static void on_stop(int sig)
{
    if (stop_signal == 0) stop_signal = sig;
}

static void on_fatal(int sig)
{
    restore_all_settings();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_station_signals()
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a stop signal cuts the wait short, and the loop looks at the flag.
    sa.sa_handler = on_stop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_fatal;
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (isatty(STDIN_FILENO)) remember_settings(STDIN_FILENO);
    atexit(restore_all_settings);
}

int station_stop_signal()
{
    return stop_signal;
}
