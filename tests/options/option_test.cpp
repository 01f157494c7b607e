// Unit tests of the option-built requests: block packing, display bits, the printed lines.
#include <cstring>
#include <getopt.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "capture.h"
#include "expect.h"
#include "option.h"
#include "request.h"

namespace
{

// A fresh, writable, null-terminated argv for every call: getopt permutes it.
struct arg_vector {
    // Owns the text that ptrs points to. Do not copy an arg_vector: the copy's pointers would
    // still lead to the words of the first one.
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit arg_vector(std::vector<std::string> w) : words(std::move(w))
    {
        // The pointers are taken from the member after the words have moved in, and the list is
        // not changed later, so they stay valid.
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    // Counts the command name but not the closing null, as main would get it.
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

constexpr uint8_t GUARD = 0xAA;

struct frame_area {
    uint8_t bytes[FRAME_AREA_SIZE];
    // The guard value differs from the 01 fill of an option block, so a byte filled by the packing
    // cannot pass for one that was left alone.
    frame_area() { memset(bytes, GUARD, sizeof bytes); }
    // Nothing past the 48-byte option frame may change.
    bool tail_untouched(int from) const
    {
        // With from 0 the whole area is checked, which is how the tests show that a refused
        // command wrote nothing.
        for (int i = from; i < FRAME_AREA_SIZE; ++i)
            if (bytes[i] != GUARD) return false;
        return true;
    }
};

} // namespace

TEST(DisplayBits, RightAlignedThreePositionsOnlyOneSetsABit)
{
    // Only the first three characters count, and the last of those is bit 0: "1011" is read as
    // "101" and gives 5, "0111" as "011" and gives 3. Shorter text is aligned to the right, so
    // "10" gives 2. Anything but '1' leaves its bit clear yet keeps its place, as "1x1" giving 5
    // shows.
    struct {
        const char *text;
        uint32_t bits;
    } cases[] = {
        {"111", 7}, {"1", 1},   {"10", 2},   {"100", 4},      {"011", 3}, {"1011", 5}, {"", 0},
        {"2", 0},   {"000", 0}, {"11", 3},   {"01", 1},       {"110", 6}, {"101", 5},  {"1x1", 5},
        {"x11", 3}, {"1 1", 5}, {"0111", 3}, {"11111111", 7}, {"-1", 1},  {"a", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(display_bits(c.text), c.bits) << '"' << c.text << '"';
    // A missing text counts as no bits set, the same as an empty one.
    EXPECT_EQ(display_bits(nullptr), 0u);
}

TEST(OptionFrame, HeaderAndRecordAroundTheBlock)
{
    uint8_t block[OPTION_BLOCK_SIZE];
    // The bytes run upwards from 0xC0, all different and none equal to the guard, so a shifted or
    // shortened copy shows up.
    for (int i = 0; i < OPTION_BLOCK_SIZE; ++i)
        block[i] = static_cast<uint8_t>(0xC0 + i);
    frame_area f;
    // Four different bytes in the code make a wrong byte order visible.
    ASSERT_EQ(write_option_frame(0x01020304, block, f.bytes), 48);
    // In order: 0x30 for the 48 bytes of the frame, the code, one record, and 0x24 for the 36
    // bytes of that record with its own length field.
    EXPECT_EQ(to_hex(f.bytes, 16), "00000030"
                                   "01020304"
                                   "00000001"
                                   "00000024");
    EXPECT_EQ(memcmp(f.bytes + 16, block, 32), 0);
    EXPECT_TRUE(f.tail_untouched(48));
}

struct set_debug_case {
    const char *args;
    std::string block; // hex, 32 bytes
    std::string out;
    // Holds the messages getopt prints to standard error; the lines the command prints itself are
    // expected in out.
    std::string err;
};

TEST(SetDebug, BlocksLinesAndGetoptReports)
{
    // The block when no option was accepted: each field keeps its fill and the mask is 00.
    const std::string none = debug_block(ONES4, ONES4, NO_MODULE, "00");
    // The last byte tells which options were accepted: 01 for -d, 02 for -m, 04 for -l, so all
    // three give 07. -h sets it to ff, and it stays ff whether other options come before or after.
    // A refused level prints its line and changes nothing, so "-l 2 -l 9" keeps level 2. A level
    // is read as far as it is a number: "3x" is 3 and "x" is 0. The value 4294967298 is 2^32 + 2
    // and would become 2 in 32 bits.
    const set_debug_case cases[] = {
        {"-l 2 -m rtsp -d 111",
         "00000002 00000007 72747370 00000000 00000000 00000000 00 010101010101 07", "", ""},
        {"-l2 -mrtsp -d111", debug_block("00000002", "00000007", module_hex("rtsp"), "07"), "", ""},
        {"", none, "", ""},
        {"-l 9", none, LEVEL_LINE, ""},
        {"-l -1", none, LEVEL_LINE, ""},
        {"-l 8", none, LEVEL_LINE, ""},
        // Must not wrap into range when narrowed.
        {"-l 4294967298", none, LEVEL_LINE, ""},
        {"-l 99999999999999999999999", none, LEVEL_LINE, ""},
        {"-l x", debug_block("00000000", ONES4, NO_MODULE, "04"), "", ""},
        {"-l 0", debug_block("00000000", ONES4, NO_MODULE, "04"), "", ""},
        {"-l 7", debug_block("00000007", ONES4, NO_MODULE, "04"), "", ""},
        {"-l 3x", debug_block("00000003", ONES4, NO_MODULE, "04"), "", ""},
        {"-l +5", debug_block("00000005", ONES4, NO_MODULE, "04"), "", ""},
        {"-l 2 -l 9", debug_block("00000002", ONES4, NO_MODULE, "04"), LEVEL_LINE, ""},
        {"-l 2 -l 6", debug_block("00000006", ONES4, NO_MODULE, "04"), "", ""},
        {"-h", debug_block(ONES4, ONES4, NO_MODULE, "ff"), SET_DEBUG_HELP, ""},
        {"-h -l 3 -d 1", debug_block("00000003", "00000001", NO_MODULE, "ff"), SET_DEBUG_HELP, ""},
        {"-l 3 -h", debug_block("00000003", ONES4, NO_MODULE, "ff"), SET_DEBUG_HELP, ""},
        {"-h -l 9", debug_block(ONES4, ONES4, NO_MODULE, "ff"), SET_DEBUG_HELP + LEVEL_LINE, ""},
        {"-m abcdefghijklmnopqrst", debug_block(ONES4, ONES4, module_hex("abcdefghijklmnop"), "02"),
         "", ""},
        {"-m abcdefghijklmnop", debug_block(ONES4, ONES4, module_hex("abcdefghijklmnop"), "02"), "",
         ""},
        {"-m longmodulename -m ab", debug_block(ONES4, ONES4, module_hex("ab"), "02"), "", ""},
        {"-m ''", debug_block(ONES4, ONES4, module_hex(""), "02"), "", ""},
        {"-d 1011", debug_block(ONES4, "00000005", NO_MODULE, "01"), "", ""},
        {"-d 2", debug_block(ONES4, "00000000", NO_MODULE, "01"), "", ""},
        {"-d ''", debug_block(ONES4, "00000000", NO_MODULE, "01"), "", ""},
        // A later -d replaces an earlier one.
        {"-d 1 -d 100", debug_block(ONES4, "00000004", NO_MODULE, "01"), "", ""},
        {"-d 111 -d 0", debug_block(ONES4, "00000000", NO_MODULE, "01"), "", ""},
        // Non-option words are passed over, wherever they stand.
        {"foo -l 3 bar", debug_block("00000003", ONES4, NO_MODULE, "04"), "", ""},
        {"-l 3 -- -m x", debug_block("00000003", ONES4, NO_MODULE, "04"), "", ""},
        // getopt reports; the option is ignored and the frame still goes.
        {"-x", none, "", "setDebug: invalid option -- 'x'\n"},
        {"-x -l 1", debug_block("00000001", ONES4, NO_MODULE, "04"), "",
         "setDebug: invalid option -- 'x'\n"},
        {"-l", none, "", "setDebug: option requires an argument -- 'l'\n"},
        {"-l 1 -m", debug_block("00000001", ONES4, NO_MODULE, "04"), "",
         "setDebug: option requires an argument -- 'm'\n"},
        // A value that looks like an option is still the value.
        {"-m -l", debug_block(ONES4, ONES4, module_hex("-l"), "02"), "", ""},
        // Six arguments are the most that are read.
        {"-l 1 -m a -d 1", debug_block("00000001", "00000001", module_hex("a"), "07"), "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("setDebug ") + c.args);
        // Built anew for each case, since getopt may have moved the words of the last one around.
        arg_vector a(split("setDebug", c.args));
        frame_area f;
        int len = -1;
        // Only the call itself is captured; the checks come after it, so their messages are not
        // mixed into the compared output.
        captured io = capture_output([&] { len = build_set_debug(a.argc(), a.argv(), f.bytes); });
        // A wrong length ends the test here, because the comparisons below make sense only for a
        // full frame.
        ASSERT_EQ(len, 48);
        // 0x26 in the second field is the request code of setDebug.
        EXPECT_EQ(to_hex(f.bytes, 16), "00000030000000260000000100000024");
        EXPECT_EQ(to_hex(f.bytes + 16, 32), strip_blanks(c.block));
        EXPECT_TRUE(f.tail_untouched(48));
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, c.err);
    }
}

// The limit leaves out the command name but counts words that are no options: "-l 1 -m a -d 1 x"
// has seven and is refused. It is checked before any option is read, so seven times -h prints no
// help.
TEST(SetDebug, MoreThanSixArgumentsSendsNothing)
{
    for (const char *args : {"-l 1 -m a -d 1 x", "a b c d e f g", "-h -h -h -h -h -h -h"}) {
        SCOPED_TRACE(args);
        arg_vector a(split("setDebug", args));
        frame_area f;
        int len = -1;
        captured io = capture_output([&] { len = build_set_debug(a.argc(), a.argv(), f.bytes); });
        EXPECT_EQ(len, 0);
        // A refused command must leave the frame area as it was, header included.
        EXPECT_TRUE(f.tail_untouched(0));
        EXPECT_EQ(io.out, "arg is too more,eg.setDebug -l 2 -m rtsp -d 111\n");
        EXPECT_EQ(io.err, "");
    }
}

TEST(SetDebug, VeryLongValuesStayInTheirFields)
{
    // One text serves all three options. The module keeps its first 16 characters, the display
    // reads "111" and gives 7, and the level is out of range. The mask is therefore 03, the bits
    // of -m and -d without that of -l.
    std::string huge(100000, '1');
    arg_vector a({"setDebug", "-m", huge, "-d", huge, "-l", huge});
    frame_area f;
    int len = -1;
    captured io = capture_output([&] { len = build_set_debug(a.argc(), a.argv(), f.bytes); });
    ASSERT_EQ(len, 48);
    EXPECT_EQ(to_hex(f.bytes + 16, 32),
              debug_block(ONES4, "00000007", module_hex(huge.substr(0, 16)), "03"));
    EXPECT_TRUE(f.tail_untouched(48));
    EXPECT_EQ(io.out, LEVEL_LINE);
}

// The dispatcher, a unit test or a fuzz loop may have left getopt in the middle of a word.
TEST(SetDebug, StartsGetoptAfreshOnEveryCall)
{
    arg_vector other({"x", "-ab"});
    // getopt returns 'a' and remembers that 'b' comes next in the same word. Without a reset, the
    // next parse would go on from that place instead of starting with the new arguments.
    capture_output([&] { ASSERT_EQ(getopt(other.argc(), other.argv(), "ab"), 'a'); });
    // Further rounds are needed because each call leaves getopt at the end of its own arguments,
    // so the second and third call also depend on the reset.
    for (int round = 0; round < 3; ++round) {
        arg_vector a({"setDebug", "-l", "3"});
        frame_area f;
        captured io = capture_output([&] { build_set_debug(a.argc(), a.argv(), f.bytes); });
        EXPECT_EQ(io.err, "");
        EXPECT_EQ(to_hex(f.bytes + 16, 32), debug_block("00000003", ONES4, NO_MODULE, "04"));
    }
}

struct motion_case {
    const char *args;
    // Written without blanks, as this test compares it as it stands.
    std::string block;
    std::string out;
    std::string err;
};

TEST(MotionTest, BlocksLinesAndGetoptReports)
{
    const std::string name31(31, 'N');
    const std::string name40 = name31 + "123456789";
    // The last byte is a single flag here, not a set of bits: 00 for nothing accepted, 01 after
    // -c, ff after -h. Each -c prints its trace at once, while the block keeps only the last name
    // with zeros behind it, so "-cAB -cC" gives two traces and a plain "C". In "-hcX" the h takes
    // no value, so c follows within the same word and takes X. A -c without a value leaves the
    // flag at 00.
    const motion_case cases[] = {
        {"-c UNI_TILT_DOWN", motion_block("UNI_TILT_DOWN", "01"), motion_trace("UNI_TILT_DOWN"),
         ""},
        {"-cUNI_TILT_DOWN", motion_block("UNI_TILT_DOWN", "01"), motion_trace("UNI_TILT_DOWN"), ""},
        {"", MOTION_UNSET + "00", "", ""},
        {"-h", MOTION_UNSET + "ff", MOTION_HELP, ""},
        // The later of -c and -h sets the flag (value attached: two arguments at most).
        {"-h -cX", motion_block("X", "01"), MOTION_HELP + motion_trace("X"), ""},
        {"-cX -h", motion_block("X", "ff"), motion_trace("X") + MOTION_HELP, ""},
        {"-hcX", motion_block("X", "01"), MOTION_HELP + motion_trace("X"), ""},
        {"-c ''", motion_block("", "01"), motion_trace(""), ""},
        {"-cAB -cC", motion_block("C", "01"), motion_trace("AB") + motion_trace("C"), ""},
        {"x -cY", motion_block("Y", "01"), motion_trace("Y"), ""},
        {"-x", MOTION_UNSET + "00", "", "motionTest: invalid option -- 'x'\n"},
        {"-c", MOTION_UNSET + "00", "", "motionTest: option requires an argument -- 'c'\n"},
        {"-h -x", MOTION_UNSET + "ff", MOTION_HELP, "motionTest: invalid option -- 'x'\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("motionTest ") + c.args);
        arg_vector a(split("motionTest", c.args));
        frame_area f;
        int len = -1;
        captured io = capture_output([&] { len = build_motion_test(a.argc(), a.argv(), f.bytes); });
        ASSERT_EQ(len, 48);
        // The same frame as for setDebug apart from the code, which is 0x43 here.
        EXPECT_EQ(to_hex(f.bytes, 16), "00000030000000430000000100000024");
        EXPECT_EQ(to_hex(f.bytes + 16, 32), c.block);
        EXPECT_TRUE(f.tail_untouched(48));
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, c.err);
    }
}

TEST(MotionTest, LongNamesAreCutTo31Bytes)
{
    // The lengths lie around the limit: 30 leaves one zero in the field, 31 fills it to the last
    // byte with the flag right behind, and from 32 on the name is cut.
    for (size_t n : {30u, 31u, 32u, 40u, 100000u}) {
        SCOPED_TRACE(n);
        std::string name(n, 'N');
        // A different first letter shows that the front of the name is kept and not its end.
        name[0] = 'A';
        arg_vector a({"motionTest", "-c", name});
        frame_area f;
        captured io =
            capture_output([&] { EXPECT_EQ(build_motion_test(a.argc(), a.argv(), f.bytes), 48); });
        std::string stored = name.substr(0, 31);
        EXPECT_EQ(to_hex(f.bytes + 16, 32), motion_block(stored, "01"));
        // The trace shows the cut name, not the one that was typed.
        EXPECT_EQ(io.out, motion_trace(stored));
        EXPECT_TRUE(f.tail_untouched(48));
    }
}

TEST(MotionTest, MoreThanTwoArgumentsSendsNothing)
{
    // "-c X -h" has three words and is refused although it holds only two options. A name and -h
    // fit together only if the name is attached, as in "-cX -h".
    for (const char *args : {"-c a b", "-h -c X", "-c X -h", "-h -h -h", "a b c d"}) {
        SCOPED_TRACE(args);
        arg_vector a(split("motionTest", args));
        frame_area f;
        int len = -1;
        captured io = capture_output([&] { len = build_motion_test(a.argc(), a.argv(), f.bytes); });
        EXPECT_EQ(len, 0);
        EXPECT_TRUE(f.tail_untouched(0));
        EXPECT_EQ(io.out, "arg is too more,eg.motionTest -c UNI_TILT_DOWN\n");
        EXPECT_EQ(io.err, "");
    }
}

struct query_case {
    // Passed to debug_query on its own and also used as the first word of the argument list.
    const char *name;
    const char *args;
    std::string out;
    std::string err;
};

TEST(DebugQuery, HelpErrorAndTooManyLines)
{
    const std::string get_help = "getDebug : Get debug parm.\n\te.g. getDebug\n";
    const std::string log_help = "debugLog : Print all debuginfo before.\n\te.g. debugLog\n";
    // Two or more arguments give the "too more" line whatever they are. A single one that getopt
    // does not take as an option, "-" and "--" included, gives the error line. Any option gives
    // the help text, after getopt's message if it is unknown. "-hx" prints the help once and no
    // message, so reading stops at the first option.
    const query_case cases[] = {
        {"getDebug", "-h", get_help, ""},
        {"getDebug", "x", "para is error e.g. getDebug -h\n", ""},
        {"getDebug", "-", "para is error e.g. getDebug -h\n", ""},
        {"getDebug", "--", "para is error e.g. getDebug -h\n", ""},
        {"getDebug", "-x", get_help, "getDebug: invalid option -- 'x'\n"},
        {"getDebug", "-hx", get_help, ""},
        {"getDebug", "-h -h", "arg is too more,eg.getDebug\n", ""},
        {"getDebug", "a b c d e", "arg is too more,eg.getDebug\n", ""},
        {"debugLog", "-h", log_help, ""},
        {"debugLog", "x", "para is error e.g. debugLog -h\n", ""},
        {"debugLog", "-q", log_help, "debugLog: invalid option -- 'q'\n"},
        {"debugLog", "a b", "arg is too more,eg.debugLog \n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        arg_vector a(split(c.name, c.args));
        int rc = -1;
        captured io = capture_output([&] { rc = debug_query(c.name, a.argc(), a.argv()); });
        // Help, a wrong word and too many arguments all give 0; only the printed text tells them
        // apart.
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(io.out, c.out);
        EXPECT_EQ(io.err, c.err);
    }
}

// getopt's messages name the start-up name as typed, which may be longer than the table name.
TEST(DebugQuery, GetoptNamesTheStartUpName)
{
    arg_vector a({"getDebugNow", "-z"});
    // The first argument selects the query, while getopt takes the name for its message from the
    // argument list, so the two may differ.
    captured io = capture_output([&] { EXPECT_EQ(debug_query("getDebug", 2, a.argv()), 0); });
    EXPECT_EQ(io.err, "getDebugNow: invalid option -- 'z'\n");
}

// Random option lines of any shape: the frame is 48 bytes or nothing, never more, and the
// block keeps its invariants. Run under the sanitizers this also guards the copies.
TEST(OptionRequests, RandomCommandLinesStayInBounds)
{
    // Mixes the options of both commands, so each command also meets letters it does not know,
    // along with joined options, attached values, bare dashes and an empty word.
    const char *pieces[] = {"-l", "-m", "-d",  "-h",  "-c",  "-x",  "--", "-",    "1",      "111",
                            "9",  "-1", "-lm", "-hd", "-cc", "abc", "",   "-l99", "-d1011", "-mq"};
    // The fixed start value gives the same command lines on every run, so a failing round can be
    // repeated.
    unsigned seed = 12345;
    // The comma makes this one step: the state moves on first, then bits 16 to 30 of it are
    // returned, a number from 0 to 32767. The low bits of such a generator repeat after few steps
    // and are left out.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 2000; ++round) {
        // Odd rounds run setDebug and even rounds motionTest; the checks below use the same rule.
        std::vector<std::string> words{round % 2 ? "setDebug" : "motionTest"};
        // 0 to 8 arguments reach past both limits, two for motionTest and six for setDebug.
        int n = static_cast<int>(next() % 9);
        for (int i = 0; i < n; ++i) {
            std::string w = pieces[next() % std::size(pieces)];
            // About one word in eight gets up to 199 more characters, far more than the name
            // fields hold.
            if (next() % 8 == 0) w += std::string(next() % 200, 'L');
            words.push_back(w);
        }
        arg_vector a(words);
        frame_area f;
        int len = -1;
        capture_output([&] {
            len = round % 2 ? build_set_debug(a.argc(), a.argv(), f.bytes)
                            : build_motion_test(a.argc(), a.argv(), f.bytes);
        });
        int limit = round % 2 ? 6 : 2;
        SCOPED_TRACE(round);
        // Only the number of arguments decides whether there is a frame; unknown options and bad
        // values still give 48 bytes.
        ASSERT_EQ(len, n > limit ? 0 : 48);
        // The length is also the place where untouched bytes must begin: 48 after a frame, 0 after
        // a refusal.
        ASSERT_TRUE(f.tail_untouched(len));
        // The checks that follow read the mask, which only the setDebug block has.
        if (len == 0 || !(round % 2)) continue;
        // The block starts at byte 16, after the 12-byte header and the 4-byte record length.
        uint8_t mask = f.bytes[16 + DBG_MASK_AT];
        ASSERT_TRUE(mask == 0xFF || mask <= 7);
        if (mask != 0xFF) {
            // Storing a module name sets its end byte to 0; without -m it keeps the fill value 1.
            // After -h the mask is ff and no longer tells whether -m was given, so those rounds
            // are left out.
            ASSERT_EQ(f.bytes[16 + DBG_NAME_END_AT], (mask & DBG_MASK_MODULE) ? 0 : 1);
        }
    }
}
