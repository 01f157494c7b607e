#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "pexio.h"
#include "shell.h"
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

static void install_handler(int sig)
{
    struct sigaction sa = {};
    sa.sa_handler = user_exit_handler;
    sigemptyset(&sa.sa_mask);
    // Interrupted reads resume, so a signal at the prompt does not count as a failed read.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

int main()
{
    fill_pin_table();
    char line[LINE_MAX_BYTES] = {'0', '\0', '\0', '\0'};
    install_handler(SIGTERM);
    install_handler(SIGINT);

    fputs("**************************************************\n", stdout);
    fputs("*           KORVANTIS IPC 外设测试程序           *\n", stdout);
    fputs("**************************************************\n\n", stdout);
    printf("BUILD: %s-%s\n", __DATE__, __TIME__);
    usleep(PROMPT_PAUSE_US);
    fflush(stdout);
    show_menu();

    int failures = 0;
    for (;;) {
        fputs(TXT_PROMPT, stdout);
        if (fflush(stdout) == EOF) fputs("<PT> ERR:main:fflush\n", stdout);
        if (usleep(PROMPT_PAUSE_US) != 0) fputs("<PT> ERR:main:usleep\n", stdout);
        readline_status status = readline(line, LINE_MAX_BYTES);
        fputs("\n", stdout);
        // Acting on what an earlier line left in the buffer would repeat that test without end.
        if (status == READLINE_END) {
            fputs("<PT> ERR:main:end of input\n", stdout);
            return 1;
        }
        if (status == READLINE_FAILED) {
            if (++failures >= READ_FAILURES_MAX) {
                fputs("<PT> ERR:main:input keeps failing\n", stdout);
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
    }
}
