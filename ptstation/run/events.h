// What a socket's station process tells the station that supervises it: one line per event,
// "KIND TEXT", on a pipe. Nothing is sent when the station tests one board by itself.
#pragma once

#include <string>

// The pipe events go to; -1 (the default) sends none.
void set_event_fd(int fd);
// "KIND TEXT\n" in one write (text kept to one line); a full or closed pipe drops the event
// rather than stopping the board's test.
void board_event(const char *kind, const std::string &text);
