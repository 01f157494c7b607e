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

inline constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
static_assert(kCommandCount == 119, "the command table has 119 rows");

inline constexpr int kMaxArgs = 3; // words after the start-up name that an argument request sends

// The first row whose compared prefix the start-up name begins with, or nullptr.
const command *match_command(const char *startup_name);

// A number as strtol reads base 10, kept within the 32-bit range on every host.
int32_t read_number(const char *text);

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
