// The menu: its rows from the table pt shares with the station, then help and quit.
#include <cstdio>

#include "menu.h"
#include "shell.h"
#include "tests.h"
#include "texts.h"

// One table serves both the listing and the key lookup, which walk it up to the MENU_KEY_END row,
// so that row must stay last. Quit has no function: the main loop checks its key itself.
const menu_item menu_table[] = {
    {TXT_MENU_ALL, '0', test_all},
#define PT_TEST(kind, key, text, function, id, bound_s) {text, key, function},
#include "menu.def"
    {TXT_MENU_HELP, 'h', show_menu},
    {TXT_MENU_QUIT, MENU_KEY_QUIT, nullptr},
    {nullptr, MENU_KEY_END, nullptr},
};

const menu_item *menu_find(const menu_item *table, unsigned char key)
{
    const menu_item *found = nullptr;
    // The scan does not stop at a match, so with duplicate keys the later row wins.
    for (const menu_item *row = table; row->key != MENU_KEY_END; ++row)
        if (row->key == key) found = row;
    return found;
}

void show_menu()
{
    puts(TXT_MENU_TITLE);
    for (const menu_item *row = menu_table; row->key != MENU_KEY_END; ++row)
        printf(TXT_MENU_ROW, row->key, row->text != nullptr ? row->text : " ");
}
