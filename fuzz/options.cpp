// The option requests (setDebug, motionTest, and getDebug/debugLog with arguments) for any
// option words. The first byte picks the command; the rest are its words. Every input is
// run twice, the second time after getopt was left in the middle of a word of a command line
// that no longer exists: the requests must start getopt afresh and give the same frame.
#include <cstring>
#include <getopt.h>

#include "frame_check.h"
#include "fuzz_support.h"
#include "option.h"
#include "request.h"

namespace
{

constexpr size_t kMaxWords = 300;
constexpr uint32_t kFill32 = 0x01010101u;
const char *const kNames[] = {"setDebug", "motionTest", "getDebug", "debugLog"};

struct result {
    int length;
    uint8_t frame[FRAME_AREA_SIZE];
};

void run(int which, const uint8_t *data, size_t size, result &r)
{
    fuzz::words w(data, size, kMaxWords);
    // The start-up name first, as the dispatcher hands it over.
    std::vector<char *> argv = {const_cast<char *>(kNames[which])};
    for (int i = 0; i < w.count(); ++i)
        argv.push_back(w.argv()[i]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(argv.size()) - 1;
    memset(r.frame, 0, sizeof r.frame);
    if (which == 0) r.length = build_set_debug(argc, argv.data(), r.frame);
    if (which == 1) r.length = build_motion_test(argc, argv.data(), r.frame);
    if (which >= 2) r.length = debug_query(kNames[which], argc, argv.data());
    fflush(stdout);
}

// getopt keeps a pointer into the word it is working through; leave it there and free the
// word, as a previous command line in the same process would.
void leave_getopt_mid_word()
{
    std::unique_ptr<char[]> name(new char[2]{'x', 0});
    std::unique_ptr<char[]> opts(new char[4]{'-', 'h', 'h', 0});
    char *argv[] = {name.get(), opts.get(), nullptr};
    optind = 0;
    opterr = 0;
    getopt(2, argv, "h");
}

void zero_padded(const uint8_t *field, size_t size, const char *what)
{
    const void *z = memchr(field, 0, size);
    if (!z) return;
    for (const uint8_t *p = static_cast<const uint8_t *>(z); p < field + size; ++p)
        if (*p != 0) fuzz::fail("%s: bytes after the name's end", what);
}

void check_header(const result &r, uint32_t code)
{
    if (r.length != OPTION_FRAME_SIZE) fuzz::fail("option frame of %d bytes", r.length);
    if (const char *why = frame_check::fault(r.frame, static_cast<size_t>(r.length)))
        fuzz::fail("%s", why);
    if (frame_check::be32(r.frame + 4) != code || frame_check::be32(r.frame + 8) != 1 ||
        frame_check::be32(r.frame + 12) != 4 + OPTION_BLOCK_SIZE)
        fuzz::fail("option frame header");
    for (int i = r.length; i < FRAME_AREA_SIZE; ++i)
        if (r.frame[i] != 0) fuzz::fail("written past the option frame");
}

void check_set_debug(const result &r, int nargs)
{
    if (nargs > 6) {
        if (r.length != 0) fuzz::fail("setDebug sent with %d words", nargs);
        return;
    }
    check_header(r, SET_DEBUG_CODE);
    const uint8_t *b = r.frame + 16;
    uint8_t mask = b[DBG_MASK_AT];
    if (mask > 7 && mask != DBG_MASK_HELP) fuzz::fail("option mask %02x", mask);
    uint32_t level = frame_check::be32(b + DBG_LEVEL_AT);
    uint32_t display = frame_check::be32(b + DBG_DISPLAY_AT);
    if (level != kFill32 && level > 7) fuzz::fail("level %u", level);
    if (display != kFill32 && display > 7) fuzz::fail("display bits %u", display);
    for (int i = DBG_NAME_END_AT + 1; i < DBG_MASK_AT; ++i)
        if (b[i] != OPTION_FILL) fuzz::fail("fill byte %d changed", i);
    bool named = b[DBG_NAME_END_AT] == 0;
    if (!named && b[DBG_NAME_END_AT] != OPTION_FILL) fuzz::fail("name end byte");
    if (named) zero_padded(b + DBG_MODULE_AT, DBG_MODULE_SIZE, "module");
    if (!named)
        for (int i = 0; i < DBG_MODULE_SIZE; ++i)
            if (b[DBG_MODULE_AT + i] != OPTION_FILL) fuzz::fail("module field without -m");
    if (mask == DBG_MASK_HELP) return;
    // Below the help mask each bit says exactly which fields were set.
    if (((mask & DBG_MASK_LEVEL) != 0) != (level != kFill32)) fuzz::fail("level bit");
    if (((mask & DBG_MASK_DISPLAY) != 0) != (display != kFill32)) fuzz::fail("display bit");
    if (((mask & DBG_MASK_MODULE) != 0) != named) fuzz::fail("module bit");
}

void check_motion_test(const result &r, int nargs)
{
    if (nargs > 2) {
        if (r.length != 0) fuzz::fail("motionTest sent with %d words", nargs);
        return;
    }
    check_header(r, MOTION_TEST_CODE);
    const uint8_t *b = r.frame + 16;
    uint8_t flag = b[MOTION_FLAG_AT];
    if (flag != 0 && flag != MOTION_FLAG_CMD && flag != MOTION_FLAG_HELP)
        fuzz::fail("flag %02x", flag);
    bool untouched = true;
    for (int i = 0; i < MOTION_NAME_SIZE; ++i)
        untouched = untouched && b[i] == OPTION_FILL;
    if (flag == 0 && !untouched) fuzz::fail("name stored without -c");
    if (flag == MOTION_FLAG_CMD || !untouched) zero_padded(b, MOTION_NAME_SIZE, "command");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_program_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    int which = data[0] % 4;
    // No byte after the selector: the command without words.
    const uint8_t *rest = data + 1;
    size_t rest_size = size - 1;
    static result first, second;
    if (rest_size == 0) {
        first.length = 0;
        std::vector<char *> argv = {const_cast<char *>(kNames[which]), nullptr};
        memset(first.frame, 0, sizeof first.frame);
        if (which == 0) first.length = build_set_debug(1, argv.data(), first.frame);
        if (which == 1) first.length = build_motion_test(1, argv.data(), first.frame);
        if (which == 0) check_set_debug(first, 0);
        if (which == 1) check_motion_test(first, 0);
        return 0;
    }
    int nargs = fuzz::words(rest, rest_size, kMaxWords).count();
    run(which, rest, rest_size, first);
    leave_getopt_mid_word();
    run(which, rest, rest_size, second);
    if (first.length != second.length || memcmp(first.frame, second.frame, sizeof first.frame))
        fuzz::fail("a second run of the same words gave another frame");
    if (which == 0) check_set_debug(first, nargs);
    if (which == 1) check_motion_test(first, nargs);
    if (which >= 2 && first.length != 0) fuzz::fail("%s returned %d", kNames[which], first.length);
    return 0;
}
