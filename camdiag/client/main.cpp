// camdiag: one executable, many command names; the start-up name selects the command.
#include "command.h"
#include "diag.h"

int main(int argc, char **argv)
{
    static uint8_t frame[FRAME_AREA_SIZE]; // zero-filled before the run starts
    plan p = plan_command(argc, argv, frame);
    switch (p.next) {
    case step::EXIT: return p.status;
    case step::SEND: return send_frame(frame, p.length);
    case step::TASK_SHOW:
        if (task_show() == NOT_AVAILABLE) return report_not_available(p.name);
        return 0;
    case step::CHECK_RS232: {
        int result = check_rs232();
        if (result == NOT_AVAILABLE) return report_not_available(p.name);
        return result;
    }
    }
    return 0;
}
