// The arithmetic of the hardware tests, without devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "checks.h"

// Checks the calculations behind the hardware verdicts with plain values and no device: clock
// pace, input type codes, the byte pattern written to a card, elapsed time and free space. Most
// tests walk a table of inputs and wanted results, while the pattern tests compare the quick
// counter with a simple byte-by-byte one.
struct rtc_case {
    int first, last;
    bool pass;
};

TEST(RtcVerdict, SecondsFieldOnly)
{
    // A run passes when 5 or 6 seconds went by, counted on the seconds field alone. From 57 to 2
    // the minute wraps: 2 - 57 + 60 = 5. From 59 to 6 is 7, too long.
    const rtc_case cases[] = {
        {10, 15, true}, {10, 16, true}, {10, 14, false}, {10, 17, false}, {57, 2, true},
        {55, 1, true},  {55, 0, true},  {0, 5, true},    {54, 0, true},   {30, 30, false},
        {59, 4, true},  {59, 5, true},  {59, 6, false},  {5, 0, false},   {0, 59, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rtc_pace_ok(c.first, c.last), c.pass) << c.first << " -> " << c.last;
    // Equal readings count as a full minute, not as zero, so a stopped clock fails.
    EXPECT_EQ(rtc_elapsed_seconds(30, 30), 60);
    EXPECT_EQ(rtc_elapsed_seconds(57, 2), 5);
}

TEST(VideoinType, FullTable)
{
    const std::pair<unsigned, int> known[] = {
        {0, 5},   {1, 8},   {2, 9},   {7, 10},  {8, 11},  {12, 14}, {13, 13},
        {16, 16}, {17, 17}, {18, 18}, {19, 19}, {20, 20}, {22, 22},
    };
    // Going through 0 to 255 also covers the codes outside the table, which must give -1.
    for (unsigned code = 0; code < 256; ++code) {
        int want = -1;
        for (const auto &k : known)
            if (k.first == code) want = k.second;
        EXPECT_EQ(videoin_report_type(code), want) << "code " << code;
    }
}

// The slow reference: byte i must equal the low byte of r + i, and each mismatch counts once.
static int32_t naive_errors(const uint8_t *buf, size_t n, long r)
{
    int32_t e = 0;
    for (size_t i = 0; i < n; ++i)
        e += buf[i] != static_cast<uint8_t>(r + static_cast<long>(i));
    return e;
}

TEST(SdPattern, LowByteOfRWrapsAt256)
{
    std::vector<uint8_t> buf(SD_CHUNK_SIZE);
    sd_fill_pattern(buf.data(), buf.size(), 0x12345678);
    EXPECT_EQ(buf[0], 0x78);
    EXPECT_EQ(buf[1], 0x79);
    EXPECT_EQ(buf[2], 0x7A);
    EXPECT_EQ(buf[3], 0x7B);
    // 0x78 is 120, and 120 + 136 = 256, so the low byte is back at 0 here.
    EXPECT_EQ(buf[136], 0x00);
    EXPECT_EQ(buf[135], 0xFF);
    EXPECT_EQ(naive_errors(buf.data(), buf.size(), 0x78), 0);
    // Lengths around the 256-byte period, and zero. The extra 0xEE byte at the end shows whether
    // the fill went past n.
    for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{257}, size_t{5000}}) {
        std::vector<uint8_t> b(n + 1, 0xEE);
        sd_fill_pattern(b.data(), n, 0x7FFFFFFF);
        EXPECT_EQ(naive_errors(b.data(), n, 0xFF), 0) << n;
        EXPECT_EQ(b[n], 0xEE) << "wrote past " << n;
    }
}

TEST(SdErrors, WholeChunkCases)
{
    const long r = 0x2A3B4C5D;
    std::vector<uint8_t> buf(SD_CHUNK_SIZE);
    sd_fill_pattern(buf.data(), buf.size(), r);
    EXPECT_EQ(sd_count_errors(buf.data(), buf.size(), r), 0);
    // A chunk that never arrived: the cleared buffer matches where the pattern is 0.
    std::fill(buf.begin(), buf.end(), 0);
    // The pattern is 0 once in every 256 bytes, so 1048576 / 256 = 4096 cleared bytes match by
    // chance and 1048576 - 4096 = 1044480 remain as errors.
    EXPECT_EQ(sd_count_errors(buf.data(), buf.size(), r), 1044480);
    // A short read: the tail stays zero.
    sd_fill_pattern(buf.data(), buf.size(), r);
    std::fill(buf.begin() + 1000, buf.end(), 0);
    EXPECT_EQ(sd_count_errors(buf.data(), buf.size(), r), naive_errors(buf.data(), buf.size(), r));
    // Every byte wrong.
    sd_fill_pattern(buf.data(), buf.size(), r + 1);
    EXPECT_EQ(sd_count_errors(buf.data(), buf.size(), r), 1048576);
}

TEST(SdErrors, ScatteredFlipsMatchByteByByteCount)
{
    // The fixed seed repeats the same flips in every run.
    std::mt19937 rng(7);
    std::vector<uint8_t> store(SD_CHUNK_SIZE + 16);
    for (size_t shift : {0, 1, 3, 8}) { // also misaligned buffers and odd lengths
        uint8_t *buf = store.data() + shift;
        // Shifts 1 and 3 shorten the length by 7 and 21 bytes, giving odd sizes, and the buffer
        // still ends inside the store.
        size_t n = SD_CHUNK_SIZE - shift * 7;
        long r = static_cast<long>(rng() & 0x7FFFFFFF);
        sd_fill_pattern(buf, n, r);
        for (int k = 0; k < 3000; ++k) {
            size_t at = rng() % n;
            buf[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        buf[0] ^= 0x80;
        buf[n - 1] ^= 0x01;
        // Two flips can hit the same byte or cancel out, so the expected count comes from the
        // reference and not from 3000.
        EXPECT_EQ(sd_count_errors(buf, n, r), naive_errors(buf, n, r)) << "shift " << shift;
    }
}

struct elapsed_case {
    timeval ta, tb;
    double seconds;
};

TEST(SdElapsed, AbsoluteDifferenceAndZero)
{
    // Equal times give 1.0 and a clock that stepped back gives the absolute difference: 100.25 -
    // 105 is taken as 4.75.
    const elapsed_case cases[] = {
        {{100, 0}, {102, 500000}, 2.5},
        {{100, 900000}, {101, 100000}, 0.2},
        {{100, 500000}, {100, 250000}, 0.25}, // same second, clock stepped back
        {{105, 0}, {100, 250000}, 4.75},      // clock stepped back a few seconds
        {{100, 7}, {100, 7}, 1.0},            // coarse clock
        {{0, 0}, {0, 1}, 0.000001},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(sd_elapsed_seconds(c.ta, c.tb), c.seconds)
            << c.ta.tv_sec << "." << c.ta.tv_usec << " -> " << c.tb.tv_sec << "." << c.tb.tv_usec;
    // A speed is a size divided by this time, so equal stamps must not give zero: 10 / 1.0 stays
    // 10.
    EXPECT_DOUBLE_EQ(10.0 / sd_elapsed_seconds({5, 5}, {5, 5}), 10.0);
}

TEST(SdSpace, TenMiBRule)
{
    // The arguments are block size, total blocks and free blocks. 4096 * 2560 is exactly 10 MiB,
    // and one block fewer falls below it.
    sd_space at = sd_space_from(4096, 1u << 20, 2560);
    EXPECT_DOUBLE_EQ(at.free_mib, 10.0);
    EXPECT_DOUBLE_EQ(at.total_gib, 4.0);
    EXPECT_DOUBLE_EQ(at.free_gib, 10.0 / 1024);
    EXPECT_LT(sd_space_from(4096, 1u << 20, 2559).free_mib, 10.0);
    EXPECT_DOUBLE_EQ(sd_space_from(512, 0, 20480).free_mib, 10.0);
    EXPECT_LT(sd_space_from(512, 0, 20479).free_mib, 10.0);
    // Counts above 2^31 blocks stay positive (taken unsigned).
    EXPECT_DOUBLE_EQ(sd_space_from(1024, 0xFFFFFC00u, 0).total_gib, 4194303.0 / 1024);
    // 16384 * 786432 bytes is 12 GiB, more than 32 bits can hold, so the product must be formed in
    // a wider type.
    EXPECT_DOUBLE_EQ(sd_space_from(16384, 3u << 18, 0).total_gib, 12.0);
}
