// Command selection, argument checks and frame building for any command line: a start-up
// name and up to 300 words, split from the input at zero bytes. No socket is opened.
#include <cstring>

#include "command.h"
#include "frame_check.h"
#include "fuzz_support.h"

namespace
{

// Runs plan_command on an argument vector built from the input and aborts through fuzz::fail when
// the resulting plan breaks a rule. The plan's name must lead to the same table row that
// match_command finds for the first word. Its next step then picks the checks: a frame to send
// goes to check_sent, which holds it against the words as typed, while an exit or a local step
// must leave the frame area all zero. These checks rely on the area being zeroed before each run.
constexpr size_t kMaxWords = 1 + 300;

const command *row_named(const char *name)
{
    for (const command &c : kCommands)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// True as well when from equals FRAME_AREA_SIZE, so a frame that fills the area passes.
bool zero_from(const uint8_t *area, size_t from)
{
    for (size_t i = from; i < FRAME_AREA_SIZE; ++i)
        if (area[i] != 0) return false;
    return true;
}

// Records that must hold exactly the words after the start-up name, in order.
void expect_word_records(const uint8_t *f, int length, const fuzz::words &w, int n)
{
    size_t at = FRAME_HEADER_SIZE;
    for (int i = 0; i < n; ++i) {
        // The stored length counts its own four bytes: "abc" is stored as 7, so len is 3 and the
        // next record starts 7 bytes on.
        size_t len = frame_check::be32(f + at) - 4;
        const char *word = w.word(i + 1);
        if (strlen(word) != len || memcmp(f + at + 4, word, len) != 0)
            fuzz::fail("record %d is not word %d as typed", i, i + 1);
        at += 4 + len;
    }
    if (at != static_cast<size_t>(length)) fuzz::fail("records beyond the words");
}

// The word list: a prefix of the command line, start-up name first.
void expect_word_list(const uint8_t *f, int length, const fuzz::words &w)
{
    size_t at = FRAME_HEADER_SIZE;
    for (int i = 0; at < static_cast<size_t>(length); ++i) {
        if (i >= w.count()) fuzz::fail("more words packed than given");
        size_t len = strlen(w.word(i));
        // Comparing len + 1 bytes takes in the zero byte, so a typed "ab" does not match a packed
        // "abc".
        if (memcmp(f + at, w.word(i), len + 1) != 0) fuzz::fail("word %d differs", i);
        at += len + 1;
    }
}

void check_sent(const command &cmd, const uint8_t *area, int length, const fuzz::words &w)
{
    // The range comes first because the checks below cast length to size_t, where a negative value
    // would turn huge.
    if (length < FRAME_HEADER_SIZE || length > FRAME_AREA_SIZE)
        fuzz::fail("%s: frame length %d", cmd.name, length);
    if (const char *why = frame_check::fault(area, static_cast<size_t>(length)))
        fuzz::fail("%s: %s", cmd.name, why);
    if (frame_check::be32(area + 4) != static_cast<uint32_t>(cmd.code))
        fuzz::fail("%s: code %u", cmd.name, frame_check::be32(area + 4));
    if (!zero_from(area, static_cast<size_t>(length)))
        fuzz::fail("%s: bytes written past the frame", cmd.name);
    uint32_t count = frame_check::be32(area + 8);
    int nargs = w.count() - 1;
    if (cmd.cls == cmd_class::PLAIN && length != FRAME_HEADER_SIZE)
        fuzz::fail("%s: plain command sent a payload", cmd.name);
    if (cmd.cls == cmd_class::ARG) {
        // The count word includes the start-up name, the records do not: "x a b" gives a count of
        // 3 and two records.
        if (count != static_cast<uint32_t>(w.count())) fuzz::fail("%s: count word", cmd.name);
        if (nargs < 1 || nargs > kMaxArgs) fuzz::fail("%s: sent with %d words", cmd.name, nargs);
        expect_word_records(area, length, w, nargs);
    }
    if (cmd.how == rule::WORD_LIST) {
        if (count != static_cast<uint32_t>(w.count())) fuzz::fail("gdbcfg: count word");
        expect_word_list(area, length, w);
    }
    if ((cmd.how == rule::SET_DEBUG || cmd.how == rule::MOTION_TEST) && length != 48)
        fuzz::fail("%s: option frame of %d bytes", cmd.name, length);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_program_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::words w(data, size, kMaxWords);
    // An empty input stands for an empty argument vector, which execve allows.
    int argc = size == 0 ? 0 : w.count();
    // With no input, w still holds one empty word; stepping past it lands on the closing null, so
    // argv[0] is null as argc 0 requires.
    char **argv = size == 0 ? w.argv() + w.count() : w.argv();

    // Exactly the frame area, so that a write past it is caught.
    std::unique_ptr<uint8_t[]> area(new uint8_t[FRAME_AREA_SIZE]());
    plan p = plan_command(argc, argv, area.get());
    fflush(stdout);

    const command *cmd = p.name ? row_named(p.name) : nullptr;
    if (p.name && !cmd) fuzz::fail("selected a name outside the table");
    // Row addresses are compared, so a first word that matches nothing must give null on both
    // sides. w.word(0) is unaffected if getopt has reordered argv.
    if (argc > 0 && cmd != match_command(w.word(0))) fuzz::fail("selection differs from match");
    switch (p.next) {
    case step::SEND:
        // fail does not return, so cmd is not null when it is dereferenced below.
        if (!cmd) fuzz::fail("frame without a command");
        check_sent(*cmd, area.get(), p.length, w);
        break;
    case step::EXIT:
        if (p.status != 0 && p.status != -1) fuzz::fail("exit status %d", p.status);
        if (!zero_from(area.get(), 0)) fuzz::fail("frame area written, nothing sent");
        break;
    case step::TASK_SHOW:
    case step::CHECK_RS232:
        if (!cmd || cmd->cls != cmd_class::LOCAL) fuzz::fail("local step for a remote command");
        if (!zero_from(area.get(), 0)) fuzz::fail("frame area written by a local command");
        break;
    }
    return 0;
}
