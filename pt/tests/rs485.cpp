// RS-485 send test. The main application owns the port; it is asked to let go of it first
// and to take it back on every path.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "menu.h"
#include "pause.h"
#include "tests.h"
#include "texts.h"
#include "uart.h"

static constexpr const char *RS485_RELEASE_CMD = "setSerial485Status 0";
static constexpr const char *RS485_RETAKE_CMD = "setSerial485Status 1";
static constexpr unsigned RS485_SEND_INTERVAL_S = 2;
static constexpr unsigned RS485_HANDOVER_PAUSE_S = 1;

// Two Pelco-P frames for address 0: pan left at speed 0x1B, then stop.
static const uint8_t RS485_TEST_FRAME[16] = {0xA0, 0x00, 0x00, 0x04, 0x1B, 0x00, 0xAF, 0x10,
                                             0xA0, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xAF, 0x00};

// From the release command on until the retake command has run, and the port while it is open:
// for a signal that ends pt in between.
static volatile sig_atomic_t port_released = 0;
static volatile sig_atomic_t port_fd = -1;

// The hand-over command while it runs: a signal that ends pt lets it finish before the retake.
static volatile sig_atomic_t handover_pid = 0;

// Async-signal-safe; the command's status does not matter.
static void wait_for(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The same shell command line system() would run, but pt's own handlers stay in force: system()
// ignores SIGINT and SIGQUIT while it waits, which loses a Ctrl-C or lets a Ctrl-\ race the
// command. The command's status does not matter: the test runs whether or not the hand-over worked.
static void run_handover(const char *command)
{
    fflush(stdout);
    // No handler may run between the spawn and the note of its pid.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &before);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char sh[] = "sh", c[] = "-c";
    char *const argv[] = {sh, c, const_cast<char *>(command), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) != 0) pid = 0;
    handover_pid = pid;
    posix_spawnattr_destroy(&attr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (pid <= 0) return;
    wait_for(pid);
    handover_pid = 0;
}

// A signal handler may make async-signal-safe calls only (the signal may have stopped stdio or a
// spawn half-way): this runs the same command line through the shell with such calls, after
// closing the port, and waits for it.
void rs485_hand_back_from_signal()
{
    if (!port_released) return;
    port_released = 0;
    // A release still running would otherwise undo the retake.
    pid_t running = handover_pid;
    if (running > 0) wait_for(running);
    int fd = port_fd;
    port_fd = -1;
    if (fd >= 0) close(fd);
    pid_t pid = _Fork();
    if (pid == 0) {
        // The command gets the mask system() would give it, not the handler's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char sh[] = "sh", c[] = "-c";
        char *const argv[] = {sh, c, const_cast<char *>(RS485_RETAKE_CMD), nullptr};
        execve("/bin/sh", argv, environ);
        _exit(127);
    }
    if (pid > 0) wait_for(pid);
}

void rs485_test()
{
    port_released = 1;
    run_handover(RS485_RELEASE_CMD);
    pause_seconds(RS485_HANDOVER_PAUSE_S);
    int fd = open_uart();
    if (fd == -1) {
        puts(TXT_RS485_MISSING);
        pause_seconds(RS485_HANDOVER_PAUSE_S);
        run_handover(RS485_RETAKE_CMD);
        port_released = 0;
        return;
    }
    port_fd = fd;
    puts(TXT_RS485_OPENED);
    uart_line_params line = {{9600, 3, 0, 0, 0}};
    uart_set_line(fd, &line);
    puts(TXT_RS485_BEGIN);
    int failures = 0;
    for (int i = 0; i < RS485_SENDS; ++i) {
        if (write(fd, RS485_TEST_FRAME, sizeof RS485_TEST_FRAME) ==
            static_cast<ssize_t>(sizeof RS485_TEST_FRAME)) {
            puts(TXT_RS485_SENT);
            pause_seconds(RS485_SEND_INTERVAL_S);
        } else {
            puts(TXT_RS485_SEND_FAILED);
            ++failures;
        }
    }
    puts(TXT_RS485_END);
    printf(TXT_RS485_TOTALS, failures);
    if (failures == 0) puts(TXT_RS485_ALL_PASS);
    port_fd = -1;
    close(fd);
    pause_seconds(RS485_HANDOVER_PAUSE_S);
    run_handover(RS485_RETAKE_CMD);
    port_released = 0;
}
