// The stat-line reader: name between the first '(' and the last ')', then state and parent.
#include "task.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// Tests parse_stat_line and stat_shows_one_thread from three sides: tables of hand-written lines
// with their expected answers, a second reading built on sscanf that has to agree on generated
// 127-byte texts, and the kernel's own line for the running process. In both parsing tests the
// kind decides what is compared: the name unless it is STAT_NO_NAME, state and parent just for
// STAT_OK. For the live process, status_threads is the yardstick for self_shows_one_thread.
struct stat_case {
    const char *what;
    std::string text;
    stat_parse kind;
    const char *name; // when kind != STAT_NO_NAME
    char state;       // when kind == STAT_OK
    uint32_t parent;
};

// The character after the last ')' is skipped and the next one is the state. So in "5 (x)  S 1"
// the second blank is the state and 'S' stands where the parent should start, which gives
// STAT_NO_FIELDS. Texts with a NUL need their length given (12 and 16 bytes), or std::string would
// stop at the NUL.
const stat_case kCases[] = {
    {"kernel line", "123 (bash) S 1 123 123 34816 0", STAT_OK, "bash", 'S', 1},
    {"running", "7 (kworker/0:1) R 2 0 0", STAT_OK, "kworker/0:1", 'R', 2},
    {"')' inside the name", "5 (a)b) R 7 5", STAT_OK, "a)b", 'R', 7},
    {"parentheses and blanks", "5 ( x (y) ) S 2 5", STAT_OK, " x (y) ", 'S', 2},
    {"name ends in ')'", "9 (end)) Z 3", STAT_OK, "end)", 'Z', 3},
    {"empty name", "9 () S 3", STAT_OK, "", 'S', 3},
    {"15 characters kept", "1 (abcdefghijklmno) S 4", STAT_OK, "abcdefghijklmno", 'S', 4},
    {"longer name cut", "1 (abcdefghijklmnopqrst) S 4", STAT_OK, "abcdefghijklmno", 'S', 4},
    {"any character after ')' is skipped", "5 (x)_Q 9", STAT_OK, "x", 'Q', 9},
    {"blanks before the parent", "5 (x) S \t  42 1", STAT_OK, "x", 'S', 42},
    {"parent with plus", "5 (x) S +8", STAT_OK, "x", 'S', 8},
    {"parent with minus wraps", "5 (x) S -1", STAT_OK, "x", 'S', 0xFFFFFFFFu},
    {"parent beyond 32 bits saturates", "5 (x) S 99999999999", STAT_OK, "x", 'S', 0xFFFFFFFFu},
    {"parent ends at a non-digit", "5 (x) S 12ab", STAT_OK, "x", 'S', 12},
    {"blank as state", "5 (x)  S 1", STAT_NO_FIELDS, "x", 0, 0},
    {"no parent", "5 (x) S", STAT_NO_FIELDS, "x", 0, 0},
    {"parent not a number", "5 (x) S x", STAT_NO_FIELDS, "x", 0, 0},
    {"sign without digits", "5 (x) S -", STAT_NO_FIELDS, "x", 0, 0},
    {"text ends after ')'", "5 (x)", STAT_NO_FIELDS, "x", 0, 0},
    {"text ends one after ')'", "5 (x) ", STAT_NO_FIELDS, "x", 0, 0},
    {"no ')'", "5 (x S 1", STAT_NO_NAME, nullptr, 0, 0},
    {"no '(' before the last ')'", "5 )x( S 1", STAT_NO_NAME, nullptr, 0, 0},
    {"empty", "", STAT_NO_NAME, nullptr, 0, 0},
    {"NUL ends the text", std::string("5 (ab\0c) S 1", 12), STAT_NO_NAME, nullptr, 0, 0},
    {"NUL after the fields", std::string("5 (ab) S 3\0) S 9", 16), STAT_OK, "ab", 'S', 3},
};

TEST(StatLine, Cases)
{
    for (const stat_case &c : kCases) {
        SCOPED_TRACE(c.what);
        task_stat ts;
        // With a nonzero fill, a field that the parser left unset fails its check; after zeros, an
        // empty name would match even if it was not written.
        memset(&ts, 0x55, sizeof ts);
        // An exact-size heap copy: ASan sees any read past the text.
        std::unique_ptr<char[]> buf(new char[c.text.size() + 1]);
        memcpy(buf.get(), c.text.data(), c.text.size());
        stat_parse kind = parse_stat_line(buf.get(), c.text.size(), &ts);
        EXPECT_EQ(kind, c.kind);
        if (c.kind != STAT_NO_NAME) {
            EXPECT_STREQ(ts.name, c.name);
        }
        if (c.kind == STAT_OK) {
            EXPECT_EQ(ts.state, c.state);
            EXPECT_EQ(ts.parent, c.parent);
        }
    }
}

// Reference reading of the same text: the C library's sscanf on a padded copy.
struct reference {
    stat_parse kind;
    std::string name;
    char state = 0;
    unsigned parent = 0;
};

reference reference_parse(const std::string &bytes)
{
    std::string text(bytes.c_str()); // up to the first NUL
    reference r{STAT_NO_NAME, {}};
    size_t close = text.rfind(')');
    if (close == std::string::npos) return r;
    size_t open = text.find('(');
    // The first '(' behind the last ')' means that none comes before it: in "5 )x( S 1" close is 2
    // and open is 4.
    if (open == std::string::npos || open > close) return r;
    r.name = text.substr(open + 1, close - open - 1).substr(0, TASK_NAME_MAX);
    r.kind = STAT_NO_FIELDS;
    // substr throws when its start lies beyond the end: "5 (x)" has 5 bytes and close is 4, so the
    // start would be 6.
    std::string tail = close + 2 <= text.size() ? text.substr(close + 2) : "";
    char state = 0;
    unsigned parent = 0;
    // %c takes a blank as the state too, the blank in the format skips any run of white space,
    // even an empty one, and %u accepts a sign, so "S -1" gives 4294967295. A result other than 2
    // covers a missing number and an empty tail alike.
    if (sscanf(tail.c_str(), "%c %u", &state, &parent) == 2) {
        r.kind = STAT_OK;
        r.state = state;
        r.parent = parent;
    }
    return r;
}

// Every placement of the parentheses in a full 127-byte read, and random texts over a
// small alphabet, agree with the reference and never read past the buffer.
TEST(StatLine, AgreesWithScanfOnFullReads)
{
    constexpr size_t kRead = 127;
    const char alphabet[] = "()  S1-9+\tx";
    std::mt19937 rng(12345);
    auto check = [](const std::string &bytes) {
        // No byte follows the text, not even a terminator, so the parser has to stop by the
        // length.
        std::unique_ptr<char[]> buf(new char[bytes.size()]);
        memcpy(buf.get(), bytes.data(), bytes.size());
        task_stat ts{};
        stat_parse kind = parse_stat_line(buf.get(), bytes.size(), &ts);
        reference want = reference_parse(bytes);
        ASSERT_EQ(kind, want.kind) << '[' << bytes << ']';
        if (kind == STAT_NO_NAME) return;
        ASSERT_EQ(ts.name, want.name) << '[' << bytes << ']';
        if (kind == STAT_OK) {
            ASSERT_EQ(ts.state, want.state) << '[' << bytes << ']';
            ASSERT_EQ(ts.parent, want.parent) << '[' << bytes << ']';
        }
    };
    for (size_t open = 0; open < kRead; ++open) {
        for (size_t close = 0; close < kRead; ++close) {
            std::string bytes(kRead, 'n');
            bytes[open] = '(';
            // Written second, so for open == close the ')' wins and the text has no '('.
            bytes[close] = ')';
            // Puts fields behind the ')' where they fit. For close 10, bytes 11 to 13 become " S "
            // and byte 14 becomes '7', with an 'n' after it to end the number; for close 122 the
            // '7' no longer fits and the parent is missing.
            if (close + 3 < kRead) bytes.replace(close + 1, 3, " S ");
            if (close + 5 < kRead) bytes[close + 4] = '7';
            check(bytes);
        }
    }
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(kRead, ' ');
        for (char &c : bytes)
            c = alphabet[rng() % (sizeof alphabet - 1)];
        // Parent numbers stay well inside 32 bits, where sscanf's reading is defined.
        for (size_t j = 0; j + 10 < kRead; j += 10)
            bytes[j] = 'x';
        check(bytes);
    }
}

struct threads_case {
    const char *what;
    std::string text;
    bool one;
};

// The fields after the name up to the thread count, as the kernel writes them.
const std::string kFields = " S 1 9 9 0 -1 4194560 12 0 0 0 0 0 0 0 20 0";

// kFields holds 17 fields, the state first, so the thread count is the 18th after the last ')';
// the rows with one field less or more have a 0 there. A text that ends right at the "1" is
// expected to give false, because a cut read could have taken it from an "11".
const threads_case kThreadsCases[] = {
    {"one thread", "9 (a)" + kFields + " 1 0 4711", true},
    {"two threads", "9 (a)" + kFields + " 2 0 4711", false},
    {"eleven threads", "9 (a)" + kFields + " 11 0 4711", false},
    {"ten threads", "9 (a)" + kFields + " 10 0 4711", false},
    {"the text ends with the count", "9 (a)" + kFields + " 1", false},
    {"the text ends after the count's blank", "9 (a)" + kFields + " 1 ", true},
    {"one field short", "9 (a) S 1 9 9 0 -1 4194560 12 0 0 0 0 0 0 20 0 1 0 4711", false},
    {"one field more", "9 (a) S 1 9 9 0 -1 4194560 12 0 0 0 0 0 0 0 0 20 0 1 0", false},
    {"two blanks", "9 (a)" + kFields + "  1 0 4711", false},
    {"a tab", "9 (a)" + kFields + "\t1 0 4711", false},
    {"a sign", "9 (a)" + kFields + " +1 0 4711", false},
    {"a name that holds fields: counted from the last ')'",
     "9 (x) S 1 9 9 0 -1 4194560 12 0 0 0 0 0 0 0 20 0 1 y)" + kFields + " 3 0", false},
    {"')' inside the name", "9 (a) b)" + kFields + " 1 0 4711", true},
    {"no ')'", "9 (a" + kFields + " 1 0 4711", false},
    {"empty", "", false},
    {"NUL before the count", "9 (a)" + kFields + std::string(" \0 1 0", 6), false},
};

TEST(StatLine, ThreadCount)
{
    for (const threads_case &c : kThreadsCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<char[]> buf(new char[c.text.size() + 1]);
        memcpy(buf.get(), c.text.data(), c.text.size());
        EXPECT_EQ(stat_shows_one_thread(buf.get(), c.text.size()), c.one) << c.text;
    }
}

// Threads of this process as the kernel's status file counts them.
int status_threads()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    // Stays -1 when no line matches, so the caller's check for a positive count catches that as
    // well as a failed open.
    int n = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Threads: %d", &n) == 1) break;
    fclose(f);
    return n;
}

// 127 bytes of this process's real stat line, read the way the walk reads it.
bool self_shows_one_thread()
{
    int fd = open("/proc/self/stat", O_RDONLY);
    if (fd < 0) return false;
    char text[128];
    ssize_t n = read(fd, text, 127);
    close(fd);
    // read adds no terminator, so its count serves as the length; n > 0 comes first because -1
    // would turn into a huge size_t.
    return n > 0 && stat_shows_one_thread(text, static_cast<size_t>(n));
}

// The kernel's own line, before and after this process gains a thread.
TEST(StatLine, ThreadCountOfThisProcess)
{
    int before = status_threads();
    ASSERT_GT(before, 0);
    bool one = self_shows_one_thread();
    if (before == 1) {
        EXPECT_TRUE(one);
    } else {
        EXPECT_FALSE(one);
    }
    std::mutex m;
    // Held before the thread starts, so that the thread blocks on it and stays alive while both
    // counts are taken.
    m.lock();
    std::thread t([&] { std::lock_guard<std::mutex> hold(m); });
    // EXPECT rather than ASSERT: returning here would destroy a joinable std::thread, which calls
    // std::terminate.
    EXPECT_EQ(status_threads(), before + 1);
    EXPECT_FALSE(self_shows_one_thread());
    // Has to come before join, which would otherwise wait for a thread that waits for this mutex.
    m.unlock();
    t.join();
}

} // namespace
