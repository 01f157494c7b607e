// The test menu and the raw line reader of pt.
#pragma once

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
