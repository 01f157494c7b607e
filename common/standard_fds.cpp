#include "standard_fds.h"

#include <fcntl.h>
#include <poll.h>

bool standard_descriptors_open()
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
