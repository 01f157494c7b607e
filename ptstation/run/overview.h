// The station over several sockets (or board after board): one process per socket, the ids
// scanned at the station's terminal handed to theirs, an overview of every socket.
#pragma once

#include "record.h"

// Runs o.sockets (or o.command as the one line) each in a process of its own until every one
// has ended. A line typed or scanned at standard input is an id: "N:ID" for socket N, or ID
// for the only socket waiting for one. On a terminal the overview is redrawn in place, else
// each event is a timestamped line. The worst exit status of the boards (2 for a socket whose
// process ended without its boards' verdicts).
int run_sockets(const station_options &o);
