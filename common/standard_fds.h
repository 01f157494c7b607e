// Descriptors 0, 1 and 2 closed at start would be handed to the next open: a socket or a file
// opened later would become standard output and get the program's own lines written to it (the
// command port's reply, the SD test's data), a database would become standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>

// /dev/null fills each one that is closed; false when that fails. One call when all three are open.
inline bool standard_descriptors_open()
{
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(fds, 3, 0) < 0) return false;
    for (const pollfd &p : fds) {
        if ((p.revents & POLLNVAL) == 0) continue;
        // The lowest free descriptor is this one: the lower ones are open by now.
        if (open("/dev/null", O_RDWR) != p.fd) return false;
    }
    return true;
}
