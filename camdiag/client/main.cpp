// camdiag: one executable, many command names; the start-up name selects the command.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "command.h"
#include "diag.h"

// Descriptors 0, 1 and 2 closed at start would be handed to the next open: the command
// port's socket would take standard output and get the reply written back to it, a database
// would take standard error. /dev/null fills them first. One call when all three are open.
static bool standard_descriptors_open()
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

int main(int argc, char **argv)
{
    // Nothing can be run safely without them; nothing has been written or sent yet.
    if (!standard_descriptors_open()) return 255;
    static uint8_t frame[FRAME_AREA_SIZE]; // zero-filled before the run starts
    plan p = plan_command(argc, argv, frame);
    switch (p.next) {
    case step::EXIT: return p.status;
    case step::SEND: return send_frame(frame, p.length);
    case step::TASK_SHOW: return task_show();
    case step::CHECK_RS232: return check_rs232();
    }
    return 0;
}
