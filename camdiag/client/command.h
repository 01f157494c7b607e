// The command table and the checks that argument requests make before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "request.h"

enum class cmd_class : uint8_t { PLAIN, ARG, SPECIAL, LOCAL };

enum class rule : uint8_t {
#define RULE(id, count, check, low, high, word1, word2, message) id,
#include "rules.def"
#undef RULE
};

enum class arity : uint8_t { ANY, AT_LEAST_ONE, EXACTLY_ONE, ONE_OR_LINES, OWN };
enum class check : uint8_t { NO_CHECK, RANGE, LOW_BYTE, WORDS, ADDR_MASK, V6IP };

struct arg_rule {
    arity count;
    check first; // applied to the first word
    int32_t low; // RANGE, LOW_BYTE: inclusive bounds
    int32_t high;
    const char *word1; // WORDS: the two accepted texts
    const char *word2;
    const char *message; // the failure line; nullptr: the usage text instead
};

inline constexpr arg_rule kRules[] = {
#define RULE(id, count, chk, low, high, word1, word2, message)                                     \
    {arity::count, check::chk, low, high, word1, word2, message},
#include "rules.def"
#undef RULE
};

inline constexpr const arg_rule &rule_of(rule r)
{
    return kRules[static_cast<size_t>(r)];
}

// One case label per argument rule (count other than OWN), for a switch over `rule`:
//     #define RULE CAMDIAG_ARG_RULE_ROW
//     #include "rules.def"
//     #undef RULE
// The argument rules are all handled alike; each rule of count OWN needs a case of its own.
// With no default: beside them, a new OWN rule is a compile error (-Wswitch) in every such
// switch until it is handled there.
#define CAMDIAG_ARG_RULE_ANY(id) case rule::id:
#define CAMDIAG_ARG_RULE_AT_LEAST_ONE(id) case rule::id:
#define CAMDIAG_ARG_RULE_EXACTLY_ONE(id) case rule::id:
#define CAMDIAG_ARG_RULE_ONE_OR_LINES(id) case rule::id:
#define CAMDIAG_ARG_RULE_OWN(id)
#define CAMDIAG_ARG_RULE_ROW(id, count, ...) CAMDIAG_ARG_RULE_##count(id)

struct command {
    const char *name;
    uint8_t compared; // leading characters of the start-up name that must equal the name's
    int16_t code;     // CommandCode; -1 for local commands
    cmd_class cls;
    rule how;
};

inline constexpr command kCommands[] = {
#define CMD(name, compared, code, cls, how) {name, compared, code, cmd_class::cls, rule::how},
#include "commands.def"
#undef CMD
};

// Which class a row of each rule must have. A row that disagrees does not compile (below).
inline constexpr bool rule_allows(rule how, cmd_class cls)
{
    switch (how) {
#define RULE CAMDIAG_ARG_RULE_ROW
#include "rules.def"
#undef RULE
        // The rule without checks also serves the plain rows, whose words are ignored.
        return cls == cmd_class::ARG || (how == rule::NONE && cls == cmd_class::PLAIN);
    case rule::DSP_STATUS:
    case rule::PLAIN_OR_ARGS:
    case rule::DM365:
    case rule::OUTPUT_OPEN:
    case rule::READ_SENSOR:
    case rule::WRITE_SENSOR:
    case rule::IPZOOM:
    case rule::MCU_STATE:
    case rule::SET_DEBUG:
    case rule::MOTION_TEST:
    case rule::DEBUG_QUERY:
    case rule::WORD_LIST: return cls == cmd_class::SPECIAL;
    case rule::TASK_SHOW:
    case rule::HELP:
    case rule::CHECK_RS232: return cls == cmd_class::LOCAL;
    }
    return false;
}

inline constexpr bool table_rows_agree()
{
    for (const command &c : kCommands) {
        if (!rule_allows(c.how, c.cls)) return false;
        if ((c.code == -1) != (c.cls == cmd_class::LOCAL)) return false;
    }
    return true;
}
static_assert(table_rows_agree(), "a command row's class does not fit its rule or its code");

inline constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
static_assert(kCommandCount == 119, "the command table has 119 rows");

inline constexpr int kMaxArgs = 3; // words after the start-up name that an argument request sends

// The first row whose compared prefix the start-up name begins with, or nullptr.
const command *match_command(const char *startup_name);

// Six '.', not ending in '.', at most 31 characters.
bool is_addr_mask(const char *text);

// Two ':' within the first 39 characters.
bool is_ipv6_text(const char *text);

// The usage text, 92 lines.
void print_usage();

// What a command line asks for once it is checked: the frame is built, nothing is sent yet.
enum class step : uint8_t { EXIT, SEND, TASK_SHOW, CHECK_RS232 };
struct plan {
    step next;
    int status;       // exit status for EXIT
    int length;       // frame bytes for SEND
    const char *name; // the selected table name, nullptr when none matched
};

// Selects the command, checks its words, prints its messages and builds its frame into `frame`
// (FRAME_AREA_SIZE bytes, zero-filled by the caller). Opens no socket and touches no file.
plan plan_command(int argc, char **argv, uint8_t *frame);
