// Writes the command reference (docs/commands.md) from the command table, or checks that it is
// current.
//   command-reference                  the section's text on standard output
//   command-reference --check FILE     exit 1 when the file's section differs
//   command-reference --write FILE     replace the file's section
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "doc_section.h"

namespace
{

// Builds a Markdown table with one row per entry of kCommands and hands the finished string to
// doc_section_main, which prints it, compares it with the file's section or puts it in that
// section's place. The columns for words and checks each come from a function that first reads the
// fields of the command's arg_rule and, where those do not settle the answer, switches on the rule
// itself. The check compares byte for byte, so any change of wording here makes a document written
// earlier count as different until it is written again.
const char kBegin[] = "<!-- section:commands -->\n";
const char kEnd[] = "<!-- /section:commands -->";

// A line break closes the span and opens a new one, so "a" and "b" on two lines become `a` / `b`
// and stay in one table cell. A bar gets a backslash because it would otherwise end the cell. The
// text must not be null.
std::string code_span(const char *text)
{
    std::string s = "`";
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            s += "` / `";
            continue;
        }
        if (*p == '|') s += '\\';
        s += *p;
    }
    return s + "`";
}

const char *class_name(cmd_class c)
{
    // There is no default, so a compiler that warns about unhandled enumerators can point here
    // when a class is added; until then such a class shows as "?".
    switch (c) {
    case cmd_class::PLAIN: return "plain";
    case cmd_class::ARG: return "argument";
    case cmd_class::SPECIAL: return "special";
    case cmd_class::LOCAL: return "local";
    }
    return "?";
}

std::string range_text(const arg_rule &r)
{
    // INT32_MAX as the upper limit stands for no limit: low 1 with that high gives "1 or more",
    // while low 0 and high 3 give "0 to 3".
    if (r.high == INT32_MAX) return std::to_string(r.low) + " or more";
    return std::to_string(r.low) + " to " + std::to_string(r.high);
}

std::string failure(const arg_rule &r)
{
    // A null message means the usage text is printed instead. The test must come first, since
    // code_span reads through the pointer.
    if (!r.message) return "else usage text, status 255";
    return "else " + code_span(r.message) + ", status 255";
}

// Words: how many the command takes and what other counts do.
std::string words_text(const command &c)
{
    // Plain commands are answered before their rule is looked up, so the rule's count has no
    // effect on their row.
    if (c.cls == cmd_class::PLAIN) return "ignored";
    const arg_rule &r = rule_of(c.how);
    switch (r.count) {
    case arity::ANY: return "0 to 3 (none: nothing sent, status 0)";
    case arity::AT_LEAST_ONE: return "1 to 3 (none: usage text, status 255)";
    case arity::EXACTLY_ONE: return "exactly 1 (0, 2, 3: usage text, status 0)";
    case arity::ONE_OR_LINES: return "exactly 1 (0, 2, 3: its four usage lines, status 255)";
    // This count says that the rule has its own way of counting, so control leaves this switch and
    // the next one decides by rule.
    case arity::OWN: break;
    }
    switch (c.how) {
// The included rows supply the case labels of rules already described by their count, and these
// share the break below. A rule may not have a label both there and in the list that follows,
// because duplicate labels do not compile.
#define RULE CAMDIAG_ARG_RULE_ROW
#include "rules.def"
#undef RULE
        break; // told by its count above
    case rule::DSP_STATUS: return "0 to 3 (4 or more: nothing sent, status 0)";
    case rule::PLAIN_OR_ARGS: return "0 to 3";
    case rule::DM365: return "0 to 3 (none: nothing sent, status 0)";
    case rule::OUTPUT_OPEN: return "ignored";
    case rule::READ_SENSOR: return "exactly 1 (other counts: usage text, status 0)";
    case rule::WRITE_SENSOR: return "exactly 2 (other counts: usage text, status 0)";
    case rule::IPZOOM: return "1 or more (none: usage text, status 0)";
    case rule::MCU_STATE: return "1 or 2 (other counts: nothing sent, status 0)";
    case rule::SET_DEBUG: return "options `-l` level, `-m` module, `-d` display bits, `-h`";
    case rule::MOTION_TEST: return "options `-c` command name, `-h`";
    case rule::DEBUG_QUERY: return "none, or `-h`";
    case rule::WORD_LIST: return "any number";
    case rule::TASK_SHOW: return "ignored";
    case rule::HELP: return "ignored";
    case rule::CHECK_RS232: return "none (any: usage text, status 255)";
    }
    // Reached when neither switch produced a text, for instance when an included row's rule has
    // the count OWN. A "?" in the table therefore points to a missing case here.
    return "?";
}

// Checks and frame: what is checked before sending, and what is sent.
std::string checks_text(const command &c)
{
    if (c.cls == cmd_class::PLAIN) return "plain frame";
    const arg_rule &r = rule_of(c.how);
    switch (r.first) {
    case check::NO_CHECK:
        // For the argument class the missing check is the whole answer. Special and local commands
        // go on to the second switch, which tells what they send or do instead.
        if (c.cls == cmd_class::ARG) return "no check";
        break;
    // With low 0, high 3 and no message this reads "first word as a number, 0 to 3; else usage
    // text, status 255".
    case check::RANGE: return "first word as a number, " + range_text(r) + "; " + failure(r);
    case check::LOW_BYTE:
        return "low byte of the first word's number, " + range_text(r) + "; " + failure(r);
    case check::WORDS:
        // Both words of the rule must be set for this check, as code_span does not accept null.
        return "first word exactly " + code_span(r.word1) + " or " + code_span(r.word2) + "; " +
               failure(r);
    case check::ADDR_MASK:
        return "first word has six `.`, does not end in `.`, at most 31 characters; " + failure(r);
    // The message goes straight to code_span here and not through failure, so a rule with this
    // check needs a message.
    case check::V6IP:
        return "first word holds a `/` (else usage text) and two `:` within its first 39 "
               "characters (else " +
               code_span(r.message) + " and usage text); status 255";
    }
    switch (c.how) {
// Same arrangement as in words_text: the included labels belong to rules whose check was described
// above, and they end in "-" if control gets this far.
#define RULE CAMDIAG_ARG_RULE_ROW
#include "rules.def"
#undef RULE
        break; // told by its check above
    case rule::DSP_STATUS: return "none: plain frame; 1 to 3: argument records, count = all words";
    case rule::PLAIN_OR_ARGS: return "none: plain frame; else as an argument request";
    case rule::DM365:
        return "prints " + code_span("dm365 ------<camdiag-qv>") +
               " first, then as an argument request";
    case rule::OUTPUT_OPEN:
        return "one record: the terminal of standard output, count 1; no terminal: " +
               code_span("can not get ttyname errno=N") + ", status 255";
    case rule::READ_SENSOR: return "one record, count 1";
    case rule::WRITE_SENSOR: return "one record `first:second`, count 1";
    case rule::IPZOOM: return "one record, the first word; count = all words";
    case rule::MCU_STATE: return "argument records, count = all words";
    case rule::SET_DEBUG: return "48-byte option-block frame";
    case rule::MOTION_TEST: return "48-byte option-block frame";
    case rule::DEBUG_QUERY:
        return "none: plain frame; with words: help or error line, nothing sent";
    case rule::WORD_LIST:
        return "word-list frame: every word, start-up name first, zero-terminated, at most 500 "
               "bytes; count = all words";
    case rule::TASK_SHOW: return "lists every process and thread from /proc; status 0";
    case rule::HELP: return "prints the usage text; status 0";
    case rule::CHECK_RS232:
        return "mirrors the stored RS-232 mode into /home/usage232; its result is the status";
    }
    return "-";
}

std::string reference()
{
    // The header has six columns, and the row built in the loop must keep the same number and
    // order of cells.
    std::string s =
        "## Command reference\n"
        "\n"
        "Generated from the command table (`camdiag/client/commands.def`, `rules.def`) by\n"
        "`tools/update-command-reference`; the test `command_reference_current` fails when\n"
        "this section and the table differ. Rows in matching order: the first row whose name the\n"
        "start-up name begins with is taken. Words are those after the start-up name; \"count\"\n"
        "is the frame's count word and \"all words\" includes the start-up name; status 255 is\n"
        "the exit status -1. An argument request sends one argument record per word, count = all\n"
        "words; with more than three words it prints the usage text and the too-many line,\n"
        "status 0. A frame that would not fit the 512-byte frame area is refused, status 255.\n"
        "A request sent ends with status 0, also when the connection fails; a start-up name no\n"
        "row matches prints the input error line and the usage text, status 0.\n"
        "\n"
        "| # | Name | Code | Class | Words | Checks and frame |\n"
        "|---|---|---|---|---|---|\n";
    int row = 0;
    // Rows follow the order of kCommands, which the text above presents as the matching order, so
    // sorting them here would make the document wrong.
    for (const command &c : kCommands) {
        std::string name = std::string("`") + c.name + "`";
        // The note appears when fewer characters are compared than the name has: a name of 12
        // characters compared over 10 gets "(compared over 10 characters)".
        if (c.compared < strlen(c.name))
            name += " (compared over " + std::to_string(c.compared) + " characters)";
        // A negative code means the command has none to show, and the cell gets a dash.
        std::string code = c.code < 0 ? "-" : std::to_string(c.code);
        s += "| " + std::to_string(++row) + " | " + name + " | " + code + " | " +
             class_name(c.cls) + " | " + words_text(c) + " | " + checks_text(c) + " |\n";
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    // The whole reference is built before the arguments are examined. The exit status is that of
    // doc_section_main: 0 when done or current, 1 when the section differs, 2 for bad usage, a
    // file that cannot be read or written, or missing markers.
    static const doc_section section = {kBegin, kEnd, "commands",
                                        "the command reference differs from the command table",
                                        "tools/update-command-reference"};
    return doc_section_main(argc, argv, section, reference());
}
