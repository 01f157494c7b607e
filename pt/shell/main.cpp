// pt: the banner, the menu loop and the signals that must leave the terminal as it was.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "pexio.h"
#include "shell.h"
#include "standard_fds.h"
#include "tests.h"
#include "texts.h"

// Consecutive failed reads after which pt gives up on its input.
constexpr int READ_FAILURES_MAX = 3;
constexpr useconds_t PROMPT_PAUSE_US = 100000;
constexpr int LINE_MAX_BYTES = 4;

// Only one write of a line formatted by hand: nothing else is safe inside a signal handler.
static void user_exit_handler(int sig)
{
    static const char head[] = "\nuser_exit,sig=";
    char line[sizeof head + 16];
    int n = 0;
    for (const char *p = head; *p != '\0'; ++p)
        line[n++] = *p;
    unsigned value = sig < 0 ? 0u - static_cast<unsigned>(sig) : static_cast<unsigned>(sig);
    if (sig < 0) line[n++] = '-';
    char digits[12];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (d > 0)
        line[n++] = digits[--d];
    line[n++] = '\n';
    int saved_errno = errno;
    ssize_t written = write(1, line, static_cast<size_t>(n));
    (void)written;
    errno = saved_errno;
}

// From inside the signal's handler, where it is blocked: the signal's own default action, so
// that pt ends or stops by it and the parent sees it. Returns once pt is continued.
static void take_default_action(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only, before;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &only, &before); // ends or stops here
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// A fatal signal a user or a line can send (a hang-up, Ctrl-\ typed, a reader of the output gone):
// the terminal and the RS-485 port are put back first.
static void fatal_signal_handler(int sig)
{
    terminal_put_back();
    rs485_hand_back_from_signal();
    take_default_action(sig);
}

static void install_handler(int sig, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // None of the terminal's handlers runs inside another one.
    if (handler != user_exit_handler)
        for (int other : TERMINAL_SIGNALS)
            sigaddset(&sa.sa_mask, other);
    // Interrupted reads resume, so a signal at the prompt does not count as a failed read.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the shell gets its terminal back as it was; SIGCONT makes it raw again.
static void stop_handler(int)
{
    int saved_errno = errno;
    terminal_put_back();
    take_default_action(SIGTSTP);
    install_handler(SIGTSTP, stop_handler);
    errno = saved_errno;
}

static void continue_handler(int)
{
    int saved_errno = errno;
    terminal_raw_again();
    errno = saved_errno;
}

// A signal that was ignored when pt started (nohup, a launcher) stays ignored.
static void install_unless_ignored(int sig, void (*handler)(int))
{
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    install_handler(sig, handler);
}

int main()
{
    // Nothing has been opened or written yet; without them nothing can be run safely.
    if (!standard_descriptors_open()) return 1;
    fill_pin_table();
    char line[LINE_MAX_BYTES] = {'0', '\0', '\0', '\0'};
    install_handler(SIGTERM, user_exit_handler);
    install_handler(SIGINT, user_exit_handler);
    for (int sig : FATAL_SIGNALS)
        install_unless_ignored(sig, fatal_signal_handler);
    install_unless_ignored(SIGTSTP, stop_handler);
    install_handler(SIGCONT, continue_handler);

    fputs(TXT_BANNER_RULE, stdout);
    fputs(TXT_BANNER_TITLE, stdout);
    fputs(TXT_BANNER_RULE, stdout);
    fputs("\n", stdout);
    printf(TXT_BANNER_BUILD, __DATE__, __TIME__);
    usleep(PROMPT_PAUSE_US);
    fflush(stdout);
    show_menu();

    int failures = 0;
    for (;;) {
        fputs(TXT_PROMPT, stdout);
        if (fflush(stdout) == EOF) fputs(TXT_MAIN_FFLUSH, stdout);
        if (usleep(PROMPT_PAUSE_US) != 0) fputs(TXT_MAIN_USLEEP, stdout);
        readline_status status = readline(line, LINE_MAX_BYTES);
        fputs("\n", stdout);
        // Acting on what an earlier line left in the buffer would repeat that test without end.
        if (status == READLINE_END) {
            fputs(TXT_MAIN_INPUT_END, stdout);
            return 1;
        }
        if (status == READLINE_FAILED) {
            if (++failures >= READ_FAILURES_MAX) {
                fputs(TXT_MAIN_INPUT_FAILING, stdout);
                return 1;
            }
            continue;
        }
        failures = 0;

        unsigned char key = static_cast<unsigned char>(line[0]);
        if (key == '\n' || key == '\r' || key == '\0') continue;
        const menu_item *row = menu_find(menu_table, key);
        if (row != nullptr && row->test != nullptr) row->test();
        if (key == MENU_KEY_QUIT) return 0;
        if (operator_input_gone()) {
            fputs(TXT_MAIN_INPUT_END, stdout);
            return 1;
        }
    }
}
