// Unit tests of the word-list packing of gdbcfg.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "expect.h"
#include "request.h"

namespace
{

constexpr uint8_t GUARD = 0xAA;
constexpr int SLACK = 64; // bytes past `size` that must stay untouched

// The count is separate from the words so that a case can claim fewer or more words than the list
// has. The size may be negative.
struct pack_case {
    const char *what;
    std::vector<std::string> words;
    int count;
    int size;
    // Is -1 if not even the 12-byte header fits; otherwise it is the length of the frame.
    int result;
    std::string frame; // the first `result` bytes
};

std::string hexdump(const std::string &s)
{
    std::string r;
    char b[4];
    // The loop variable must be unsigned: as a negative char, a byte such as 0xde would be widened
    // to ffffffde and cut to "fff" in the small buffer.
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x", c);
        r += b;
    }
    return r;
}

// Runs one packing into an area of `size` bytes followed by guard bytes; checks that
// nothing past the returned length (and so nothing past `size`) was written.
int pack(const std::vector<std::string> &words, int count, int size, std::string &frame,
         uint32_t code = 1001)
{
    // The packing takes pointers to writable text, so it gets copies. The vector does not grow
    // after the pointers are taken, which keeps them valid.
    std::vector<std::string> copies = words;
    std::vector<char *> ptrs;
    for (auto &w : copies)
        ptrs.push_back(w.data());
    // Ends the list like a real argv. The case with count 5 and two words depends on this null to
    // stop.
    ptrs.push_back(nullptr);
    std::vector<uint8_t> area(static_cast<size_t>(std::max(size, 0)) + SLACK, GUARD);
    int n = pack_arg_list(code, count, ptrs.data(), area.data(), size);
    // A result of -1 counts as nothing written, so then the whole area must still hold the guard
    // value, including the part within size.
    int written = std::max(n, 0);
    frame.assign(reinterpret_cast<const char *>(area.data()), static_cast<size_t>(written));
    for (size_t i = static_cast<size_t>(written); i < area.size(); ++i)
        EXPECT_EQ(area[i], GUARD) << "byte " << i << " written past the frame";
    return n;
}

} // namespace

TEST(PackArgList, TableOfCases)
{
    // The header takes 12 bytes and "gdbcfg" with its zero byte 7, which leaves 493 of 512. A word
    // of 492 characters plus zero byte fills that; one of 491 leaves a single byte, just enough
    // for an empty word.
    const std::string w492(492, 'a'), w493(493, 'b'), w491(491, 'c');
    std::vector<std::string> many{"gdbcfg"};
    for (int i = 0; i < 300; ++i)
        many.push_back("ab");
    // Each "ab" takes 3 bytes, and 493 / 3 is 164 with one byte over. The frame is thus 19 + 164 *
    // 3 = 511 bytes long.
    std::vector<std::string> many_fit(many.begin(), many.begin() + 1 + 164);

    // The third header field repeats the count as it was passed in, even if fewer words were
    // packed: 301 for the 165 words that fit, and 0xFFFFFFFF for -1.
    const pack_case cases[] = {
        {"three words",
         {"gdbcfg", "a", "bb"},
         3,
         512,
         24,
         header(24, 1001, 3) + zwords({"gdbcfg", "a", "bb"})},
        {"start-up name alone", {"gdbcfg"}, 1, 512, 19, header(19, 1001, 1) + zwords({"gdbcfg"})},
        {"a longer start-up name",
         {"gdbcfgX", "1"},
         2,
         512,
         22,
         header(22, 1001, 2) + zwords({"gdbcfgX", "1"})},
        {"empty words take one byte",
         {"gdbcfg", "", ""},
         3,
         512,
         21,
         header(21, 1001, 3) + zwords({"gdbcfg", "", ""})},
        {"492 characters just fit",
         {"gdbcfg", w492},
         2,
         512,
         512,
         header(512, 1001, 2) + zwords({"gdbcfg", w492})},
        {"493 characters do not",
         {"gdbcfg", w493},
         2,
         512,
         19,
         header(19, 1001, 2) + zwords({"gdbcfg"})},
        {"an empty word in the last byte",
         {"gdbcfg", w491, ""},
         3,
         512,
         512,
         header(512, 1001, 3) + zwords({"gdbcfg", w491, ""})},
        {"no room for one more empty word",
         {"gdbcfg", w492, ""},
         3,
         512,
         512,
         header(512, 1001, 3) + zwords({"gdbcfg", w492})},
        {"no later word is tried",
         {"gdbcfg", std::string(600, 'z'), "x"},
         3,
         512,
         19,
         header(19, 1001, 3) + zwords({"gdbcfg"})},
        {"hundreds of words", many, 301, 512, 511, header(511, 1001, 301) + zwords(many_fit)},
        {"count below the word list",
         {"gdbcfg", "a", "b"},
         2,
         512,
         21,
         header(21, 1001, 2) + zwords({"gdbcfg", "a"})},
        {"a missing word ends the list",
         {"gdbcfg", "a"},
         5,
         512,
         21,
         header(21, 1001, 5) + zwords({"gdbcfg", "a"})},
        {"count 0", {"gdbcfg"}, 0, 512, 12, header(12, 1001, 0)},
        {"negative count", {"gdbcfg"}, -1, 512, 12, header(12, 1001, 0xFFFFFFFF)},
        {"no first word", {}, 3, 512, 12, header(12, 1001, 3)},
        {"area of just a header", {"gdbcfg"}, 1, 12, 12, header(12, 1001, 1)},
        {"word plus zero byte fill the area",
         {"gdbcfg"},
         1,
         19,
         19,
         header(19, 1001, 1) + zwords({"gdbcfg"})},
        {"one byte short", {"gdbcfg"}, 1, 18, 12, header(12, 1001, 1)},
        {"area below a header", {"gdbcfg"}, 1, 11, -1, ""},
        {"negative size", {"gdbcfg"}, 1, -5, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string frame;
        EXPECT_EQ(pack(c.words, c.count, c.size, frame), c.result);
        EXPECT_EQ(hexdump(frame), hexdump(c.frame));
    }
}

TEST(PackArgList, CodeIsTakenAsGiven)
{
    std::string frame;
    // 12 header bytes, "x" and its zero byte make 14, the 0000000e at the start of the dump.
    ASSERT_EQ(pack({"x"}, 1, 512, frame, 0xDEADBEEF), 14);
    EXPECT_EQ(hexdump(frame), "0000000e"
                              "deadbeef"
                              "00000001"
                              "7800");
}

TEST(PackArgList, MissingListOrAreaWritesNothing)
{
    uint8_t area[FRAME_AREA_SIZE];
    memset(area, GUARD, sizeof area);
    char w[] = "gdbcfg";
    char *words[] = {w, nullptr};
    EXPECT_EQ(pack_arg_list(1001, 1, nullptr, area, FRAME_AREA_SIZE), -1);
    EXPECT_EQ(pack_arg_list(1001, 1, words, nullptr, FRAME_AREA_SIZE), -1);
    // Count 0 alone is no error and gives a bare header, as the table shows; a missing list is
    // refused even then.
    EXPECT_EQ(pack_arg_list(1001, 0, nullptr, area, FRAME_AREA_SIZE), -1);
    for (uint8_t b : area)
        ASSERT_EQ(b, GUARD);
}

// A word far longer than the area ends the packing; the words before it are still sent.
TEST(PackArgList, HugeWordsOnlyEndThePacking)
{
    std::string huge(1 << 20, 'h');
    std::string frame;
    // Packing stops at the first word that does not fit, so "b" is left out although there is
    // room: 12 + 7 + 2 = 21.
    EXPECT_EQ(pack({"gdbcfg", "a", huge, "b"}, 4, 512, frame), 21);
    EXPECT_EQ(hexdump(frame), hexdump(header(21, 1001, 4) + zwords({"gdbcfg", "a"})));
}
