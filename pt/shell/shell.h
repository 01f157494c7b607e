// The test menu and the raw line reader of pt.
#pragma once

#include <csignal>

// One row of the menu table.
struct menu_item {
    const char *text; // GBK; may be null (shown as a single space)
    unsigned char key;
    void (*test)(); // may be null
};

// Ends the menu table; never shown or matched.
constexpr unsigned char MENU_KEY_END = 0xFF;
constexpr unsigned char MENU_KEY_QUIT = 'q';

extern const menu_item menu_table[];

// The last row before the end row whose key is `key`, or null.
const menu_item *menu_find(const menu_item *table, unsigned char key);

// Prints the menu listing; also the test of key h.
void show_menu();

// What readline met; the buffer holds a complete line only after READLINE_OK.
enum readline_status {
    READLINE_OK = 0,
    READLINE_END = 1,    // end of input
    READLINE_FAILED = 2, // the read itself failed
};

// Reads up to max - 1 characters from descriptor 0 with the terminal out of line mode, echoing
// and erasing itself; the terminal settings are restored before it returns.
readline_status readline(char *buf, int max);

// The signals whose handlers change the terminal: the fatal ones a user or a line can send
// put it back before pt ends, SIGTSTP before pt stops, SIGCONT makes it raw again.
constexpr int FATAL_SIGNALS[] = {SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};
constexpr int TERMINAL_SIGNALS[] = {SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1,
                                    SIGUSR2, SIGALRM, SIGTSTP, SIGCONT};

// Async-signal-safe, for those handlers: while readline reads, put the terminal back as
// readline found it, or raw again; otherwise nothing.
void terminal_put_back();
void terminal_raw_again();
