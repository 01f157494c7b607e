// From the command line to a checked, built request: everything before the socket.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "command.h"
#include "number.h"

// Turns a command line into a plan: a request frame built in the caller's buffer, a local action,
// or an exit status whose messages are already printed. plan_command picks the table row by
// argv[0], plan_for routes it by class, and argument_request or special_request checks the words
// before a builder packs them. A failed check on the words returns an exit plan straight up the
// chain, so no frame is built for it. The helpers leave the plan's name null; plan_command fills
// it in once a row has matched.
static plan finish(int status)
{
    return {step::EXIT, status, 0, nullptr};
}
static plan send_length(int length)
{
    return {step::SEND, 0, length, nullptr};
}

static plan usage_and(int status)
{
    print_usage();
    return finish(status);
}

static plan too_long(const command &cmd)
{
    printf("%s: arguments too long, a request frame holds at most %d bytes\n", cmd.name,
           FRAME_AREA_SIZE);
    return finish(-1);
}

// `count` is passed on apart from `n`, the number of texts packed, and the two may differ:
// argument requests pass argc, which includes the start-up name, so two words go out with a count
// of 3. A negative length from the builder is reported as too long, and nothing is sent.
static plan send_records(const command &cmd, uint32_t count, const char *const *texts, int n,
                         uint8_t *frame)
{
    int length = build_arg_frame(frame, static_cast<uint32_t>(cmd.code), count, texts, n);
    if (length < 0) return too_long(cmd);
    return send_length(length);
}

static plan send_plain(const command &cmd, uint8_t *frame)
{
    return send_length(build_plain_frame(frame, static_cast<uint32_t>(cmd.code)));
}

static bool first_word_passes(const arg_rule &r, const char *word)
{
    switch (r.first) {
    case check::NO_CHECK: return true;
    case check::RANGE: {
        int32_t v = read_number(word);
        return v >= r.low && v <= r.high;
    }
    case check::LOW_BYTE: {
        // Only the low eight bits are compared: a word read as 261 is judged as 5, and one read as
        // -1 as 255. The word itself is still packed as typed.
        int32_t low_byte = static_cast<uint8_t>(read_number(word));
        return low_byte >= r.low && low_byte <= r.high;
    }
    case check::WORDS: return strcmp(word, r.word1) == 0 || strcmp(word, r.word2) == 0;
    case check::ADDR_MASK: return is_addr_mask(word);
    // A '/' anywhere in the word will do, and is_ipv6_text only looks for two colons, so this
    // tests the shape and does not parse the address.
    case check::V6IP: return strchr(word, '/') && is_ipv6_text(word);
    }
    return false;
}

static void report_failed_check(const arg_rule &r, const char *word)
{
    // setV6ip: without a '/' only the usage text; a bad address gets its line first.
    if (r.first == check::V6IP) {
        if (strchr(word, '/')) puts(r.message);
        print_usage();
        return;
    }
    if (r.message) {
        puts(r.message);
        return;
    }
    print_usage();
}

// The common rules of argument requests, in their order; `words` are the nargs words after the
// start-up name, `argc` the words of the whole command line.
static plan argument_request(const command &cmd, const arg_rule &r, int argc, char **words,
                             int nargs, uint8_t *frame)
{
    // This limit comes before the count rules and wins over them: under ONE_OR_LINES, two words
    // print the rule's message and exit -1, while four print the usage text and exit 0.
    if (nargs > kMaxArgs) {
        print_usage();
        puts("dm365 argc is 5-----<App-TARMEKO>");
        return finish(0);
    }
    switch (r.count) {
    case arity::AT_LEAST_ONE:
        if (nargs == 0) return usage_and(-1);
        break;
    case arity::EXACTLY_ONE:
        if (nargs != 1) return usage_and(0);
        break;
    case arity::ONE_OR_LINES:
        if (nargs != 1) {
            puts(r.message);
            return finish(-1);
        }
        break;
    case arity::ANY:
    case arity::OWN: break;
    }
    // Rules that accept any count get here with no words; there is no first word to check, so the
    // command ends quietly with status 0 and sends nothing.
    if (nargs == 0) return finish(0);
    if (!first_word_passes(r, words[0])) {
        report_failed_check(r, words[0]);
        return finish(-1);
    }
    return send_records(cmd, static_cast<uint32_t>(argc), words, nargs, frame);
}

static plan write_sensor(const command &cmd, char **words, int nargs, uint8_t *frame)
{
    if (nargs != 2) return usage_and(0);
    // Both words travel as the one record "first:second".
    char joined[FRAME_AREA_SIZE];
    size_t n = strlen(words[0]);
    size_t m = strlen(words[1]);
    // The sum leaves out the final zero byte, so equality is refused too and the joined text holds
    // at most FRAME_AREA_SIZE - 1 characters. This must stay ahead of the copies, which have no
    // bound of their own.
    if (n + 1 + m >= sizeof joined) return too_long(cmd);
    memcpy(joined, words[0], n);
    joined[n] = ':';
    // m + 1 brings the second word's zero byte along, which ends the joined text.
    memcpy(joined + n + 1, words[1], m + 1);
    const char *text = joined;
    return send_records(cmd, 1, &text, 1, frame);
}

static plan output_open(const command &cmd, uint8_t *frame)
{
    // ttyname gives null when standard output is not a terminal, for instance when it goes to a
    // file or a pipe; the command then fails without a request.
    const char *tty = ttyname(STDOUT_FILENO);
    if (!tty) {
        printf("can not get ttyname errno=%d\n", errno);
        return finish(-1);
    }
    return send_records(cmd, 1, &tty, 1, frame);
}

// A frame built by an option or word-list request: 0 means there is nothing to send.
static plan built_elsewhere(int length)
{
    if (length == 0) return finish(0);
    return send_length(length);
}

static plan special_request(const command &cmd, int argc, char **argv, int nargs, uint8_t *frame)
{
    char **words = argv + 1;
    const uint32_t count = static_cast<uint32_t>(argc);
    switch (cmd.how) {
#define RULE CAMDIAG_ARG_RULE_ROW
#include "rules.def"
#undef RULE
        return argument_request(cmd, rule_of(cmd.how), argc, words, nargs, frame);
    case rule::DSP_STATUS:
        if (nargs == 0) return send_plain(cmd, frame);
        // Too many words end silently here, whereas argument_request prints the usage text for the
        // same excess.
        if (nargs > kMaxArgs) return finish(0);
        return send_records(cmd, count, words, nargs, frame);
    case rule::PLAIN_OR_ARGS:
        if (nargs == 0) return send_plain(cmd, frame);
        return argument_request(cmd, rule_of(rule::NONE), argc, words, nargs, frame);
    case rule::DM365:
        // Printed ahead of the checks, so the line appears even when no words follow and nothing
        // is sent.
        puts("dm365 ------<camdiag-qv>");
        return argument_request(cmd, rule_of(rule::NONE), argc, words, nargs, frame);
    case rule::OUTPUT_OPEN: return output_open(cmd, frame);
    case rule::READ_SENSOR:
        if (nargs != 1) return usage_and(0);
        // The count is the single record, 1, where an argument request with one word would send
        // argc, 2.
        return send_records(cmd, 1, words, 1, frame);
    case rule::WRITE_SENSOR: return write_sensor(cmd, words, nargs, frame);
    case rule::IPZOOM:
        // Only the first word is sent, but the count word counts them all.
        if (nargs == 0) return usage_and(0);
        return send_records(cmd, count, words, 1, frame);
    case rule::MCU_STATE:
        if (nargs < 1 || nargs > 2) return finish(0);
        return send_records(cmd, count, words, nargs, frame);
    case rule::SET_DEBUG:
        optind = 0; // getopt starts afresh on this command line
        return built_elsewhere(build_set_debug(argc, argv, frame));
    case rule::MOTION_TEST:
        optind = 0;
        return built_elsewhere(build_motion_test(argc, argv, frame));
    case rule::DEBUG_QUERY:
        if (nargs == 0) return send_plain(cmd, frame);
        optind = 0;
        // With words, debug_query does the whole job itself and the caller is left with only an
        // exit; without words the command is an ordinary plain request.
        debug_query(cmd.name, argc, argv);
        return finish(0);
    case rule::WORD_LIST: {
        int length =
            pack_arg_list(static_cast<uint32_t>(cmd.code), argc, argv, frame, FRAME_AREA_SIZE);
        // A word list is sent as packed, even as the bare header; -1 sends nothing.
        return send_length(length);
    }
    case rule::HELP: return usage_and(0);
    case rule::TASK_SHOW: return {step::TASK_SHOW, 0, 0, nullptr};
    case rule::CHECK_RS232:
        if (nargs > 0) return usage_and(-1);
        return {step::CHECK_RS232, 0, 0, nullptr};
    }
    return finish(0); // not reached: every rule has its case
}

static plan plan_for(const command &cmd, int argc, char **argv, uint8_t *frame)
{
    int nargs = argc - 1;
    switch (cmd.cls) {
    case cmd_class::PLAIN: return send_plain(cmd, frame);
    case cmd_class::ARG:
        return argument_request(cmd, rule_of(cmd.how), argc, argv + 1, nargs, frame);
    case cmd_class::SPECIAL:
    case cmd_class::LOCAL: break;
    }
    return special_request(cmd, argc, argv, nargs, frame);
}

plan plan_command(int argc, char **argv, uint8_t *frame)
{
    // An empty argument vector is possible with execve; it matches nothing.
    const char *name = argc > 0 && argv[0] ? argv[0] : "";
    const command *cmd = match_command(name);
    if (!cmd) {
        printf("Input error argv[0]=%s.\n", name);
        return usage_and(0);
    }
    // The row's name is set after planning because the plan is built whole by helpers that do not
    // know it; exit plans of a matched command carry it as well.
    plan p = plan_for(*cmd, argc, argv, frame);
    p.name = cmd->name;
    return p;
}
