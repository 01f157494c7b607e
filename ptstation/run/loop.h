// One socket's line, board after board: wait for a board, learn its id, test it, record it
// under that id, and wait for the next. Runs in a process of its own per socket.
#pragma once

#include "record.h"

// Tests the boards that come on line `socket` (1-based; o.serial or o.command is its line):
// one board without o.loop, else until a stop signal or the command's end. Ids scanned for
// this socket arrive as lines on ids_fd; events go out through board_event. The exit status
// the boards make together: 2 if one was an error, else 1 if one failed, else 0.
int socket_loop(const station_options &o, int socket, int ids_fd);
