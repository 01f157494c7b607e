// Reading the station's command line from one table of its options.
#include "options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <utility>

#include "record_paths.h"

#include "profile.h"

// Turns the command line into a station_options, with a single table of rows driving the usage
// text, getopt_long's table and the check for repeats. parse_options lets getopt_long split the
// words, finds the row for the id it returns and passes the value to take, which checks and stores
// it through the small parsers below. Checks that concern several options together wait until
// every word is read and the profile is loaded, since they depend on the whole set. Errors are
// printed to stderr where they are found and come back as parse_end::refused, so the caller has
// only to exit.
enum class option_id : int {
    serial = 256, // above every short option character getopt might return
    baud,
    start,
    keys,
    board_id,
    junit,
    log,
    results,
    spool,
    trigger_wait,
    prompt_wait,
    bound_scale,
    alarm_form,
    profile,
    json,
    socket,
    classname_prefix,
    loop,
    id_command,
    help,
};

struct option_row {
    const char *name;
    option_id id;
    const char *arg; // null: takes none
    const char *help;
};

// The row order is the order of the help text, and a row's index is also its index in longopts and
// seen. A new option needs an id, a row here and a case in take; without the case, take falls
// through to false and the option is refused.
static const option_row OPTIONS[] = {
    {"serial", option_id::serial, "DEVICE",
     "the board's serial console; repeated: a socket each, side by side"},
    {"baud", option_id::baud, "RATE", "its speed (default 115200)"},
    {"start", option_id::start, "LINE", "the line that starts pt (typed first, then Enter)"},
    {"keys", option_id::keys, "KEYS",
     "menu keys to run in turn (default 0: alarm, RS-485, RTC, SD)"},
    {"board-id", option_id::board_id, "ID", "the board's serial number, for the record"},
    {"junit", option_id::junit, "FILE", "JUnit XML report"},
    {"log", option_id::log, "FILE", "transcript (UTF-8, timestamped)"},
    {"results", option_id::results, "STORE",
     "the results store: a SQLite file, or postgresql://... (then --spool too)"},
    {"spool", option_id::spool, "FILE", "SQLite file where runs wait while the server is away"},
    {"trigger-wait", option_id::trigger_wait, "S",
     "the trigger-form alarm test's wait for its input (default 30)"},
    {"prompt-wait", option_id::prompt_wait, "S", "the wait for pt's first prompt (default 15)"},
    {"bound-scale", option_id::bound_scale, "F", "every test's time bound times F (default 1)"},
    {"alarm-form", option_id::alarm_form, "FORM",
     "the board's alarm test: loop (five cycles; the default) or trigger"},
    {"profile", option_id::profile, "FILE",
     "keys, alarm form and limits on measurements (docs/station.md)"},
    {"json", option_id::json, "FILE", "JSON record of the run (docs/station-record.schema.json)"},
    {"socket", option_id::socket, "NAME", "the socket's name, for the record (default: the line)"},
    {"classname-prefix", option_id::classname_prefix, "P",
     "test case classes as P.pt.rs485, so several boards import side by side"},
    {"loop", option_id::loop, nullptr,
     "board after board on each line: wait for the next, test it, record it under its id"},
    {"id-command", option_id::id_command, "LINE",
     "typed on the board's shell before pt: its first line of output is the board's id"},
    {"help", option_id::help, nullptr, "this text"},
};
constexpr size_t OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];

void usage(FILE *f)
{
    fputs("usage: ptstation --serial DEVICE [--baud RATE] [options]\n"
          "       ptstation [options] -- COMMAND [ARG...]\n"
          "       ptstation --serial DEVICE --serial DEVICE... [--loop] [options]\n"
          "       ptstation report --results STORE [--since T] [--until T] [--board ID]"
          " [--html FILE]\n"
          "       ptstation results sync --results URL --spool FILE\n"
          "options (each at most once, but --serial):\n",
          f);
    for (const option_row &r : OPTIONS) {
        // Name and argument are joined first so that the pair is padded as one column: "--baud
        // RATE" is filled up to 20 characters before the help text starts.
        char left[48];
        snprintf(left, sizeof left, "--%s%s%s", r.name, r.arg ? " " : "", r.arg ? r.arg : "");
        fprintf(f, "  %-20s %s\n", left, r.help);
    }
    fputs("exit status: 0 every test passed, 1 a test failed, 2 the tests could not be run\n", f);
}

bool whole_number(const char *text, long low, long high, long *out)
{
    long v = 0;
    if (*text == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v is at most `high` before the next multiplication and a
        // long run of digits cannot overflow as long as ten times `high` fits a long. With high
        // 100, "1234" stops at 123. *out is written only on success.
        if (v > high) return false;
    }
    if (v < low) return false;
    *out = v;
    return true;
}

// The characters are checked by hand before strtod, which by itself would also take signs,
// exponents, hex, "inf" and leading spaces. The range is open below and closed above: with low 0
// and high 86400, "0" is refused and "86400" taken.
bool decimal_number(const char *text, double low, double high, double *out)
{
    const char *p = text;
    size_t whole = 0, fraction = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        ++whole;
    if (*p == '.')
        for (++p; isdigit(static_cast<unsigned char>(*p)); ++p)
            ++fraction;
    // A digit on either side of the point is enough: ".5" and "5." pass, while "." and the empty
    // text have no digit and fail. Anything left after the number, as in "5s", fails too.
    if (*p != '\0' || whole + fraction == 0) return false;
    double v = strtod(text, nullptr);
    // A very long row of digits can make strtod return infinity, so the value must be finite as
    // well as in range.
    if (!std::isfinite(v) || !(v > low && v <= high)) return false;
    *out = v;
    return true;
}

// Board after board or several at once: each board's records get names of their own, and
// one id given for the whole run would be every board's.
static bool lines_usable(const station_options &o)
{
    // One board can use any file name and a fixed id, so the checks below apply only when
    // many_boards says so.
    if (!many_boards(o)) return true;
    if (o.board_id != nullptr) {
        fputs("ptstation: --board-id names one board; with --loop, several --serial or "
              "--id-command each board's id is scanned or read from the board\n",
              stderr);
        return false;
    }
    for (auto [name, value] :
         {std::pair{"junit", o.junit}, std::pair{"log", o.log}, std::pair{"json", o.json}}) {
        // A null value means the option was not given, which is fine here: only names that were
        // given must work for several boards.
        if (value == nullptr || record_pattern_usable(value)) continue;
        fprintf(stderr,
                "ptstation: with several boards --%s names a folder or a pattern with {id} or "
                "{socket}: %s\n",
                name, value);
        return false;
    }
    return true;
}

// Keys as typed ("0", "14d", "1,4,d"); each must run a test.
static bool parse_keys(const char *text, std::string *keys)
{
    keys->clear();
    for (const char *p = text; *p != '\0'; ++p) {
        // Commas and spaces only separate and are not stored: "1,4,d" becomes "14d". Order and
        // repeats are kept, so "00" stays two entries.
        if (*p == ',' || *p == ' ') continue;
        if (plan_for_key(*p) == nullptr) {
            fprintf(stderr, "ptstation: key '%c' runs no test of pt\n", *p);
            return false;
        }
        *keys += *p;
    }
    if (keys->empty()) fputs("ptstation: no keys given\n", stderr);
    // Text made up of separators alone, such as ", ,", reaches this point with no key and is
    // refused like an empty one.
    return !keys->empty();
}

// Also used for --bound-scale, a factor and not a time, which therefore has the same upper limit
// of 86400. `low` itself is refused, so a wait of 0 is not accepted.
static bool seconds(const char *name, const char *text, double low, double *out)
{
    if (decimal_number(text, low, 86400, out)) return true;
    fprintf(stderr, "ptstation: --%s takes a number above %g (up to 86400): %s\n", name, low, text);
    return false;
}

static bool non_empty(const char *name, const char *arg)
{
    if (*arg != '\0') return true;
    fprintf(stderr, "ptstation: --%s is empty\n", name);
    return false;
}

// One option's value into o; false (reported) when it cannot be taken.
static bool take(const option_row &row, const char *arg, station_options *o)
{
    switch (row.id) {
    case option_id::serial:
        // The first device stays in `serial`, which parse_options uses to tell a serial run from a
        // command; `sockets` collects every device in the order given. The pointers lead into
        // argv, so argv must outlive o.
        if (o->serial == nullptr) o->serial = arg;
        o->sockets.emplace_back(arg);
        return true;
    case option_id::baud: {
        long v = 0;
        unsigned speed = 0;
        // Two conditions: the text must be a plain number, and the C library must have a constant
        // for that rate. 115201 passes the first and fails the second. The speed constant is
        // dropped here; only the number is stored.
        if (whole_number(arg, 1, 100000000, &v) && baud_constant(v, &speed)) {
            o->baud = v;
            return true;
        }
        fprintf(stderr, "ptstation: no such line speed: %s\n", arg);
        return false;
    }
    case option_id::start: o->start = arg; return true;
    // keys_given is set apart from the keys themselves, so code that gets o later, such as
    // load_profile, can tell typed keys from the default. alarm_given does the same for the alarm
    // form.
    case option_id::keys: o->keys_given = true; return parse_keys(arg, &o->keys);
    case option_id::board_id:
        if (!non_empty(row.name, arg)) return false;
        o->board_id = arg;
        return true;
    case option_id::junit: o->junit = arg; return true;
    case option_id::log: o->log = arg; return true;
    case option_id::results: o->results = arg; return true;
    case option_id::spool: o->spool = arg; return true;
    case option_id::trigger_wait: return seconds(row.name, arg, 0, &o->trigger_wait_s);
    case option_id::prompt_wait: return seconds(row.name, arg, 0, &o->prompt_wait_s);
    case option_id::bound_scale: return seconds(row.name, arg, 0, &o->bound_scale);
    case option_id::alarm_form:
        o->alarm_given = true;
        if (parse_alarm_form(arg, &o->alarm)) return true;
        fprintf(stderr, "ptstation: --alarm-form is loop or trigger, not %s\n", arg);
        return false;
    case option_id::profile: o->profile.path = arg; return true;
    case option_id::json: o->json = arg; return true;
    case option_id::socket:
        if (!non_empty(row.name, arg)) return false;
        o->socket = arg;
        return true;
    case option_id::classname_prefix:
        if (!non_empty(row.name, arg)) return false;
        o->classname_prefix = arg;
        return true;
    case option_id::loop: o->loop = true; return true;
    case option_id::id_command:
        if (!non_empty(row.name, arg)) return false;
        o->id_command = arg;
        return true;
    // Nothing to store: parse_options notes the request itself and answers it after the loop.
    case option_id::help: return true;
    }
    return false;
}

// `seen` must be indexed like OPTIONS, as parse_options fills it. An id without a row counts as
// not given.
static bool given(const bool *seen, option_id id)
{
    for (size_t i = 0; i < OPTION_COUNT; ++i)
        if (OPTIONS[i].id == id) return seen[i];
    return false;
}

parse_end parse_options(int argc, char **argv, station_options *o)
{
    // One entry more than there are options: getopt_long finds the end of its table by an all-zero
    // entry. The null flag pointer makes it return the id as its result.
    option longopts[OPTION_COUNT + 1] = {};
    for (size_t i = 0; i < OPTION_COUNT; ++i)
        longopts[i] = {OPTIONS[i].name, OPTIONS[i].arg ? required_argument : no_argument, nullptr,
                       static_cast<int>(OPTIONS[i].id)};
    bool seen[OPTION_COUNT] = {};
    bool help = false;
    int c;
    // "+": what follows the first word that is not an option is the command's own.
    while ((c = getopt_long(argc, argv, "+", longopts, nullptr)) != -1) {
        size_t i = 0;
        while (i < OPTION_COUNT && static_cast<int>(OPTIONS[i].id) != c)
            ++i;
        // For an unknown option or a missing argument getopt_long prints its own message and
        // returns '?', which is below 256 and so matches no row. Only the usage is added here.
        if (i == OPTION_COUNT) {
            usage(stderr);
            return parse_end::refused;
        }
        // A second value would silently replace the first: a station's script that says
        // two things is refused instead.
        if (seen[i] && OPTIONS[i].id != option_id::serial) {
            fprintf(stderr, "ptstation: --%s given more than once\n", OPTIONS[i].name);
            return parse_end::refused;
        }
        seen[i] = true;
        if (!take(OPTIONS[i], optarg, o)) return parse_end::refused;
        // Help is only noted, so the remaining words are still checked: "--help --baud x" ends as
        // refused, not as help. Once the loop is through, help comes before the profile is read
        // and before the check for a line.
        help = help || OPTIONS[i].id == option_id::help;
    }
    if (help) {
        usage(stdout);
        return parse_end::help;
    }
    // The command is the tail of argv itself, not a copy; argv's closing null pointer ends it too,
    // as starting a program requires.
    if (optind < argc) o->command = argv + optind;
    // Loaded after the loop, so the profile sees every option already taken, wherever --profile
    // stood among them.
    if (!o->profile.path.empty()) {
        std::string why = load_profile(o->profile.path.c_str(), o);
        if (!why.empty()) {
            fprintf(stderr, "ptstation: %s\n", why.c_str());
            return parse_end::refused;
        }
    }
    // The two sides are equal when both are missing or both are given, so this one test refuses
    // neither as well as both.
    if ((o->serial == nullptr) == (o->command == nullptr)) {
        fputs("ptstation: give either --serial DEVICE or -- COMMAND\n", stderr);
        usage(stderr);
        return parse_end::refused;
    }
    // A command's pipes have no speed: a rate given for them would be dropped without a word.
    if (o->command != nullptr && given(seen, option_id::baud)) {
        fputs("ptstation: --baud is the speed of a --serial line; -- COMMAND has none\n", stderr);
        return parse_end::refused;
    }
    return lines_usable(*o) ? parse_end::run : parse_end::refused;
}
