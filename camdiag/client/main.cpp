// camdiag: one executable, many command names; the start-up name selects the command.
#include "command.h"
#include "diag.h"
#include "standard_fds.h"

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
