// ptstation: runs pt's tests on a board over its serial console (or a command on a
// pseudo-terminal), judges each from pt's own texts and writes the record.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "report.h"
#include "session.h"

static void usage(FILE *f)
{
    fputs("usage: ptstation --serial DEVICE [--baud 115200] [options]\n"
          "       ptstation [options] -- COMMAND [ARG...]\n"
          "options:\n"
          "  --start LINE        the line that starts pt (typed first, then Enter)\n"
          "  --keys KEYS         menu keys to run in turn (default 0: alarm, RS-485, RTC, SD)\n"
          "  --board-id ID       the board's serial number, for the record\n"
          "  --junit FILE        JUnit XML report\n"
          "  --log FILE          transcript (UTF-8, timestamped)\n"
          "  --trigger-wait S    the trigger-form alarm test's wait for its input (default 30)\n"
          "  --prompt-wait S     the wait for pt's first prompt (default 15)\n"
          "  --bound-scale F     every test's time bound times F (default 1)\n"
          "  --alarm-form FORM   loop (five cycles, the default) or trigger (the board's\n"
          "                      family waits for its alarm input, then prints its verdict)\n"
          "exit status: 0 every test passed, 1 a test failed, 2 the tests could not be run\n",
          f);
}

static bool number(const char *text, double low, double high, double *out)
{
    char *end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

// Keys as typed ("0", "14d", "1,4,d"); each must run a test.
static bool parse_keys(const char *text, std::string *keys)
{
    keys->clear();
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ',' || *p == ' ') continue;
        if (plan_for_key(*p) == nullptr) {
            fprintf(stderr, "ptstation: key '%c' runs no test of pt\n", *p);
            return false;
        }
        *keys += *p;
    }
    if (keys->empty()) fputs("ptstation: no keys given\n", stderr);
    return !keys->empty();
}

int main(int argc, char **argv)
{
    enum {
        O_SERIAL = 256,
        O_BAUD,
        O_START,
        O_KEYS,
        O_BOARD,
        O_JUNIT,
        O_LOG,
        O_TRIGGER,
        O_PROMPT,
        O_SCALE,
        O_ALARM_FORM,
        O_HELP
    };
    static const option longopts[] = {
        {"serial", required_argument, nullptr, O_SERIAL},
        {"baud", required_argument, nullptr, O_BAUD},
        {"start", required_argument, nullptr, O_START},
        {"keys", required_argument, nullptr, O_KEYS},
        {"board-id", required_argument, nullptr, O_BOARD},
        {"junit", required_argument, nullptr, O_JUNIT},
        {"log", required_argument, nullptr, O_LOG},
        {"trigger-wait", required_argument, nullptr, O_TRIGGER},
        {"prompt-wait", required_argument, nullptr, O_PROMPT},
        {"bound-scale", required_argument, nullptr, O_SCALE},
        {"alarm-form", required_argument, nullptr, O_ALARM_FORM},
        {"help", no_argument, nullptr, O_HELP},
        {nullptr, 0, nullptr, 0},
    };
    session s;
    station_options &o = s.opt;
    double v = 0;
    int c;
    while ((c = getopt_long(argc, argv, "+", longopts, nullptr)) != -1) {
        switch (c) {
        case O_SERIAL: o.serial = optarg; break;
        case O_BAUD: {
            unsigned speed;
            if (!number(optarg, 1, 1e8, &v) || !baud_constant(static_cast<long>(v), &speed)) {
                fprintf(stderr, "ptstation: no such line speed: %s\n", optarg);
                return 2;
            }
            o.baud = static_cast<long>(v);
            break;
        }
        case O_START: o.start = optarg; break;
        case O_KEYS:
            if (!parse_keys(optarg, &o.keys)) return 2;
            break;
        case O_BOARD: o.board_id = optarg; break;
        case O_JUNIT: o.junit = optarg; break;
        case O_LOG: o.log = optarg; break;
        case O_TRIGGER:
        case O_PROMPT:
        case O_SCALE:
            if (!number(optarg, c == O_SCALE ? 0.01 : 0, 86400, &v)) {
                fprintf(stderr, "ptstation: not a usable number: %s\n", optarg);
                return 2;
            }
            (c == O_TRIGGER  ? o.trigger_wait_s
             : c == O_PROMPT ? o.prompt_wait_s
                             : o.bound_scale) = v;
            break;
        case O_ALARM_FORM:
            if (!parse_alarm_form(optarg, &o.alarm)) {
                fprintf(stderr, "ptstation: --alarm-form is loop or trigger, not %s\n", optarg);
                return 2;
            }
            break;
        case O_HELP: usage(stdout); return 0;
        default: usage(stderr); return 2;
        }
    }
    if (optind < argc) o.command = argv + optind;
    if ((o.serial == nullptr) == (o.command == nullptr)) {
        fputs("ptstation: give either --serial DEVICE or -- COMMAND\n", stderr);
        usage(stderr);
        return 2;
    }

    install_station_signals();
    if (o.log != nullptr) {
        s.log = fopen(o.log, "w");
        if (s.log == nullptr) {
            fprintf(stderr, "ptstation: cannot write %s: %s\n", o.log, strerror(errno));
            return 2;
        }
    }
    s.progress = isatty(STDOUT_FILENO);
    run_session(&s);

    int status = session_status(s);
    if (o.junit != nullptr && !write_junit(s, o.junit)) {
        fprintf(stderr, "ptstation: cannot write %s: %s\n", o.junit, strerror(errno));
        status = 2;
    }
    if (s.log != nullptr) fclose(s.log);
    if (!s.error.empty()) fprintf(stderr, "ptstation: %s\n", s.error.c_str());
    printf("%s\n", summary_line(s).c_str());
    fflush(stdout);
    restore_all_settings();
    int sig = station_stop_signal();
    if (sig != 0) {
        // The report is written; end as the signal would have, so the caller sees it.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return status;
}
