// The pure parts of the command client: the table, matching, number reading, the text checks
// and frame building.
#include <cctype>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "number.h"
#include "run.h"

namespace
{

// Test names from the case text: letters and digits, after the case's index.
std::string case_name(size_t index, const std::string &text)
{
    // The index keeps names distinct when the filtered texts coincide: "getIp" and "./getIp" both
    // reduce to getIp. It also gives the empty text a usable name, since GoogleTest needs unique,
    // non-empty names of letters, digits and underscores.
    std::string s = std::to_string(index) + "_";
    // The cut to 40 characters comes before the filter, so characters that are dropped still count
    // towards it. The cast matters because isalnum is undefined for negative char values.
    for (char c : text.substr(0, 40))
        if (isalnum(static_cast<unsigned char>(c))) s += c;
    return s;
}

// ---- the command table ----

TEST(CommandTable, NamesAreUniqueAndComparedLengthsFitTheNames)
{
    std::set<std::string> seen;
    for (const command &c : kCommands) {
        size_t len = strlen(c.name);
        EXPECT_TRUE(seen.insert(c.name).second) << "duplicate name " << c.name;
        EXPECT_GE(len, 4u) << c.name;
        EXPECT_LE(len, 18u) << c.name;
        EXPECT_LE(c.compared, len) << c.name;
        // Only InquireFanSwitch is compared over fewer characters than its name has.
        if (strcmp(c.name, "InquireFanSwitch") == 0)
            EXPECT_EQ(c.compared, 8) << c.name;
        else
            EXPECT_EQ(c.compared, len) << c.name;
    }
}

TEST(CommandTable, EveryNameSelectsItsOwnRow)
{
    // An earlier row whose compared prefix begins a later name would swallow it; the intended
    // case is the other way round (printPartFile before printPart), where this still holds.
    for (const command &c : kCommands) {
        const command *got = match_command(c.name);
        // A null result has to end the test here, since the message of the next check reads
        // got->name.
        ASSERT_NE(got, nullptr) << c.name;
        // Addresses are compared, not contents, so the loop must take rows by reference and
        // match_command must return a pointer into kCommands itself.
        EXPECT_EQ(got, &c) << c.name << " is taken by the earlier row " << got->name;
    }
}

TEST(CommandTable, CodesAreUniqueAndClassesCarryFittingRules)
{
    std::set<int> codes;
    for (const command &c : kCommands) {
        const arg_rule &r = rule_of(c.how);
        // Class and rule have to agree: LOCAL and SPECIAL rows need a rule whose count is OWN, ARG
        // rows one with some other count, and PLAIN rows exactly rule::NONE.
        switch (c.cls) {
        case cmd_class::LOCAL:
            EXPECT_EQ(c.code, -1) << c.name;
            EXPECT_EQ(r.count, arity::OWN) << c.name;
            break;
        case cmd_class::SPECIAL: EXPECT_EQ(r.count, arity::OWN) << c.name; break;
        case cmd_class::PLAIN: EXPECT_EQ(c.how, rule::NONE) << c.name; break;
        case cmd_class::ARG: EXPECT_NE(r.count, arity::OWN) << c.name; break;
        }
        // LOCAL rows share the code -1, which would fail the range check and, from the second such
        // row on, be reported as a duplicate.
        if (c.cls == cmd_class::LOCAL) continue;
        EXPECT_GE(c.code, 0) << c.name;
        EXPECT_LE(c.code, 1001) << c.name;
        EXPECT_TRUE(codes.insert(c.code).second) << "duplicate code " << c.code << " at " << c.name;
    }
}

TEST(CommandTable, RulesThatCheckHaveWhatTheCheckNeeds)
{
    // Walks kRules rather than the commands, so a rule that no command uses is checked too.
    for (const arg_rule &r : kRules) {
        if (r.first == check::WORDS) {
            EXPECT_TRUE(r.word1 && r.word2);
        }
        // Equal bounds are allowed; reversed ones would describe an empty range.
        if (r.first == check::RANGE || r.first == check::LOW_BYTE) {
            EXPECT_LE(r.low, r.high);
            EXPECT_NE(r.message, nullptr);
        }
        if (r.count == arity::ONE_OR_LINES) {
            EXPECT_NE(r.message, nullptr);
        }
    }
}

// ---- matching ----

struct match_case {
    const char *startup;
    const char *selected; // nullptr: no command
};

class Matching : public testing::TestWithParam<match_case>
{
};

TEST_P(Matching, SelectsTheFirstRowByComparedPrefix)
{
    const match_case &c = GetParam();
    const command *got = match_command(c.startup);
    if (!c.selected) {
        // The message is evaluated only when the check fails, and then got is not null.
        EXPECT_EQ(got, nullptr) << "selected " << got->name;
        return;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->name, c.selected);
}

// "printPartFileX" begins with both printPartFile and printPart, and the earlier row wins.
// "printPartF" is too short for the 13 compared characters of printPartFile and falls through to
// the 9 of printPart. "InquireFoo" matches because only "InquireF" is compared, while "Inquire" is
// one character short of those 8.
INSTANTIATE_TEST_SUITE_P(
    Names, Matching,
    testing::Values(match_case{"getIp", "getIp"}, match_case{"getIpAddress", "getIp"},
                    match_case{"getIpAddr", "getIp"}, match_case{"./getIp", nullptr},
                    match_case{"/usr/bin/getIp", nullptr}, match_case{"getI", nullptr},
                    match_case{"getip", nullptr}, match_case{"", nullptr},
                    match_case{"printPartFile", "printPartFile"},
                    match_case{"printPartFileX", "printPartFile"},
                    match_case{"printPart", "printPart"}, match_case{"printPartF", "printPart"},
                    match_case{"InquireFanSwitch", "InquireFanSwitch"},
                    match_case{"InquireFoo", "InquireFanSwitch"},
                    match_case{"InquireF", "InquireFanSwitch"}, match_case{"Inquire", nullptr},
                    match_case{"InqSwitch", "InqSwitch"}, match_case{"gdbcfgX", "gdbcfg"},
                    match_case{"setSerial485Status", "setSerial485Status"},
                    match_case{"setSerial485Statu", nullptr}, match_case{"help", "help"},
                    match_case{"camdiag", nullptr}, match_case{"754fwd_dpi", "754fwd_dpi"}),
    [](const testing::TestParamInfo<match_case> &i) {
        return case_name(i.index, i.param.startup);
    });

// ---- number reading ----

struct number_case {
    const char *text;
    int32_t value;
};

class NumberReading : public testing::TestWithParam<number_case>
{
};

TEST_P(NumberReading, ReadsLikeStrtolBase10WithinThe32BitRange)
{
    EXPECT_EQ(read_number(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Reading stops at the first character that does not fit, so "0x10" gives 0 and "1e3" gives 1;
// only one sign is taken, so "+-1" gives 0. Values beyond 32 bits are clamped, not wrapped:
// 4294967297 is 2^32 + 1 and would become 1 if merely narrowed. The 23-digit texts overflow 64
// bits as well and must still end at the matching limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberReading,
    testing::Values(number_case{"8000", 8000}, number_case{"8000x", 8000}, number_case{"  42", 42},
                    number_case{"\t\n\v\f\r7", 7}, number_case{"-7", -7}, number_case{"+5", 5},
                    number_case{"007", 7}, number_case{"x", 0}, number_case{"", 0},
                    number_case{"-", 0}, number_case{"+-1", 0}, number_case{"- 5", 0},
                    number_case{"0x10", 0}, number_case{"1e3", 1}, number_case{"12 34", 12},
                    number_case{"2147483647", INT32_MAX}, number_case{"2147483648", INT32_MAX},
                    number_case{"4294967297", INT32_MAX},
                    number_case{"99999999999999999999999", INT32_MAX},
                    number_case{"-2147483648", INT32_MIN}, number_case{"-2147483649", INT32_MIN},
                    number_case{"-99999999999999999999999", INT32_MIN}),
    [](const testing::TestParamInfo<number_case> &i) { return case_name(i.index, i.param.text); });

// ---- address-and-mask and IPv6 text ----

struct text_case {
    // An owning string, because the length cases are put together at run time and a bare pointer
    // to such a temporary would dangle.
    std::string text;
    bool passes;
};

class AddressAndMask : public testing::TestWithParam<text_case>
{
};

TEST_P(AddressAndMask, CountsDotsEndAndLength)
{
    EXPECT_EQ(is_addr_mask(GetParam().text.c_str()), GetParam().passes) << GetParam().text;
}

// Six dots pass, while three or seven do not. The length limit is tested on both sides: six dots
// and 25 letters make 31 characters and pass, one more letter makes 32 and fails. Six dots alone
// fail because the last character is a dot.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressAndMask,
    testing::Values(text_case{"192.168.1.10:255.255.255.0", true},
                    text_case{"192.168.1.10", false},                  // three dots
                    text_case{"1.2.3.4:5.6.7.8.9", false},             // eight dots
                    text_case{"1.2.3.4:5.6.7.", false},                // six dots, ends in '.'
                    text_case{"......x", true},                        // nothing else is checked
                    text_case{"a.b.c.d/e.f.g.h", true},                // nor the separator
                    text_case{"......" + std::string(25, 'x'), true},  // 31 characters
                    text_case{"......" + std::string(26, 'x'), false}, // 32 characters
                    text_case{"", false}, text_case{"......", false}),
    [](const testing::TestParamInfo<text_case> &i) { return case_name(i.index, i.param.text); });

class Ipv6Text : public testing::TestWithParam<text_case>
{
};

TEST_P(Ipv6Text, NeedsTwoColonsWithinThirtyNineCharacters)
{
    EXPECT_EQ(is_ipv6_text(GetParam().text.c_str()), GetParam().passes) << GetParam().text;
}

// In the last case the colons are characters 39 and 40, so only the first of them counts and the
// text fails.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv6Text,
    testing::Values(text_case{"2000:1:2:3:4:5:6:7/64", true}, text_case{"fe80::1/64", true},
                    text_case{"::", true}, text_case{"1:2/64", false}, text_case{":", false},
                    text_case{"", false}, text_case{"no colons/64", false},
                    // second ':' as the 39th character counts, as the 40th it does not
                    text_case{":" + std::string(37, 'a') + ":", true},
                    text_case{":" + std::string(38, 'a') + ":", false},
                    text_case{std::string(38, 'a') + "::", false}),
    [](const testing::TestParamInfo<text_case> &i) { return case_name(i.index, i.param.text); });

TEST(Ipv6Text, MissingTextFails)
{
    // Null needs a test of its own, since text_case holds a std::string, whose c_str() is never
    // null.
    EXPECT_FALSE(is_ipv6_text(nullptr));
}

// ---- frame building ----

std::string bytes(const uint8_t *p, int n)
{
    // The length is passed explicitly because frames contain zero bytes, at which construction
    // from a plain C string would stop.
    return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
}

std::string be(uint32_t v)
{
    // Shifting puts the high byte first whatever the host's byte order: 512 becomes 00 00 02 00.
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    return std::string(b, 4);
}

TEST(Frames, PlainFrameIsTheHeaderAlone)
{
    uint8_t frame[FRAME_AREA_SIZE] = {};
    ASSERT_EQ(build_plain_frame(frame, 12), 12);
    // The first word is the total length, the second the code and the third the count. The first
    // two look alike here only because code 12 equals the 12-byte header length.
    EXPECT_EQ(hex(bytes(frame, 12)), "00 00 00 0c 00 00 00 0c 00 00 00 00");
}

struct frame_case {
    const char *title;
    // The count is handed over as given, not derived from texts: SetPort has one text with count
    // 2, Joined one text with count 1.
    uint32_t code, count;
    std::vector<std::string> texts;
    std::string expected; // hex
};

class ArgumentFrames : public testing::TestWithParam<frame_case>
{
};

TEST_P(ArgumentFrames, RecordsFollowTheHeaderWithoutGaps)
{
    const frame_case &c = GetParam();
    uint8_t frame[FRAME_AREA_SIZE] = {};
    std::vector<const char *> texts;
    for (const std::string &t : c.texts)
        texts.push_back(t.c_str());
    int n = build_arg_frame(frame, c.code, c.count, texts.data(), static_cast<int>(texts.size()));
    // Stops on a refusal, because bytes() would turn -1 into a huge size.
    ASSERT_GT(n, 0);
    EXPECT_EQ(hex(bytes(frame, n)), c.expected);
    for (int i = n; i < FRAME_AREA_SIZE; ++i)
        ASSERT_EQ(frame[i], 0) << "written past the frame at " << i;
}

// Each record is a four-byte length, which includes those four bytes, and then the text without a
// terminator. "8000" gives a record of 8 and a frame of 12 + 8 = 20, hex 14. ThreeTexts adds
// records of 5, 4 and 6 to the header: 27, hex 1b. HighCode needs two bytes for its code, 415
// being hex 19f.
INSTANTIATE_TEST_SUITE_P(
    Forms, ArgumentFrames,
    testing::Values(
        frame_case{"SetPort",
                   15,
                   2,
                   {"8000"},
                   "00 00 00 14 00 00 00 0f 00 00 00 02 00 00 00 08 38 30 30 30"},
        frame_case{
            "Joined", 101, 1, {"a:b"}, "00 00 00 13 00 00 00 65 00 00 00 01 00 00 00 07 61 3a 62"},
        frame_case{"EmptyText", 49, 2, {""}, "00 00 00 10 00 00 00 31 00 00 00 02 00 00 00 04"},
        frame_case{"ThreeTexts",
                   14,
                   4,
                   {"a", "", "bc"},
                   "00 00 00 1b 00 00 00 0e 00 00 00 04 00 00 00 05 61 00 00 00 04 00 00 00 06 "
                   "62 63"},
        frame_case{
            "HighCode", 415, 2, {"x"}, "00 00 00 11 00 00 01 9f 00 00 00 02 00 00 00 05 78"}),
    [](const testing::TestParamInfo<frame_case> &i) { return i.param.title; });

struct size_case {
    const char *title;
    std::vector<size_t> lengths;
    int expected; // total length, or -1 for refused
};

class FrameArea : public testing::TestWithParam<size_case>
{
};

TEST_P(FrameArea, FramesUpTo512BytesAreBuiltLargerOnesLeaveTheAreaUntouched)
{
    const size_case &c = GetParam();
    std::vector<std::string> texts;
    std::vector<const char *> ptrs;
    for (size_t len : c.lengths)
        texts.emplace_back(len, 'q');
    // Pointers are taken only once texts is complete, as its growth could move the strings and
    // leave earlier pointers dangling.
    for (const std::string &t : texts)
        ptrs.push_back(t.c_str());
    // One byte of guard on each side shows any write outside the area.
    uint8_t area[FRAME_AREA_SIZE + 2] = {};
    int n = build_arg_frame(area + 1, 14, static_cast<uint32_t>(texts.size() + 1), ptrs.data(),
                            static_cast<int>(ptrs.size()));
    EXPECT_EQ(n, c.expected);
    EXPECT_EQ(area[0], 0);
    EXPECT_EQ(area[FRAME_AREA_SIZE + 1], 0);
    // A refused frame must not leave even a header behind, so the whole area has to be zero still.
    if (n < 0) {
        for (uint8_t b : area)
            ASSERT_EQ(b, 0);
        return;
    }
    EXPECT_EQ(bytes(area + 1, 4), be(static_cast<uint32_t>(n)));
}

// The limit includes the header and the record lengths: 12 + 4 + 496 = 512 fits, and 497 makes
// 513. With three texts the overhead is 12 + 3 * 4 = 24, leaving 488 characters, which is 160 +
// 164 + 164.
INSTANTIATE_TEST_SUITE_P(Sizes, FrameArea,
                         testing::Values(size_case{"OneFits", {496}, 512},
                                         size_case{"OneTooLong", {497}, -1},
                                         size_case{"ThreeFit", {160, 164, 164}, 512},
                                         size_case{"ThreeTooLong", {160, 164, 165}, -1},
                                         size_case{"Huge", {1 << 20}, -1}),
                         [](const testing::TestParamInfo<size_case> &i) { return i.param.title; });

TEST(Frames, ArgumentCountOutsideOneToThreeIsRefused)
{
    uint8_t frame[FRAME_AREA_SIZE] = {};
    // Four valid pointers, so the second call is refused for its count alone; the frame would need
    // only 12 + 4 * 5 = 32 bytes.
    const char *texts[4] = {"a", "b", "c", "d"};
    EXPECT_EQ(build_arg_frame(frame, 14, 1, texts, 0), -1);
    EXPECT_EQ(build_arg_frame(frame, 14, 5, texts, 4), -1);
    for (uint8_t b : frame)
        ASSERT_EQ(b, 0);
}

} // namespace
