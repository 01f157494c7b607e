// The hardware tests' arithmetic, apart from the device calls so it can be checked alone.
#include "checks.h"

#include <cstring>

// Turns raw readings into figures and verdicts without touching a device or keeping state between
// calls. The SD check rebuilds the expected pattern, so it needs the same r that filled the chunk;
// blocks that match are passed over whole, and only the others have their differing bytes counted.
int rtc_elapsed_seconds(int first_sec, int last_sec)
{
    if (last_sec <= first_sec) last_sec += 60;
    return last_sec - first_sec;
}

bool rtc_pace_ok(int first_sec, int last_sec)
{
    int elapsed = rtc_elapsed_seconds(first_sec, last_sec);
    // Seconds 57 then 2 become 62 - 57 = 5 and pass; 10 then 10 becomes 60 and fails.
    return elapsed == 5 || elapsed == 6;
}

struct videoin_row {
    uint8_t code;
    uint8_t printed;
};

static const videoin_row VIDEOIN_TYPES[] = {
    {0, 5},   {1, 8},   {2, 9},   {7, 10},  {8, 11},  {12, 14}, {13, 13},
    {16, 16}, {17, 17}, {18, 18}, {19, 19}, {20, 20}, {22, 22},
};

int videoin_report_type(unsigned code)
{
    for (const videoin_row &row : VIDEOIN_TYPES)
        if (row.code == code) return row.printed;
    return -1;
}

using word = unsigned long;

// Number of non-zero bytes in a word, without a per-byte branch.
static unsigned nonzero_bytes(word x)
{
    constexpr word lo7 = static_cast<word>(0x7f7f7f7f7f7f7f7fULL);
    constexpr word hi = static_cast<word>(0x8080808080808080ULL);
    constexpr word ones = static_cast<word>(0x0101010101010101ULL);
    // Adding 0x7f to a byte's low seven bits sets its top bit unless they are all zero, and cannot
    // carry into the next byte; or-ing x catches 0x80 itself.
    word t = (((x & lo7) + lo7) | x) & hi;
    // One bit per non-zero byte is left, and the multiplication sums them into the top byte.
    return static_cast<unsigned>(((t >> 7) * ones) >> (8 * (sizeof(word) - 1)));
}

static size_t count_diff_bytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    size_t count = 0;
    size_t i = 0;
    // Words are used only when both pointers are aligned; otherwise i stays 0 and the byte loop
    // does everything.
    if (reinterpret_cast<uintptr_t>(a) % alignof(word) == 0 &&
        reinterpret_cast<uintptr_t>(b) % alignof(word) == 0) {
        const word *wa = static_cast<const word *>(__builtin_assume_aligned(a, alignof(word)));
        const word *wb = static_cast<const word *>(__builtin_assume_aligned(b, alignof(word)));
        size_t words = n / sizeof(word);
        for (size_t k = 0; k < words; ++k)
            count += nonzero_bytes(wa[k] ^ wb[k]);
        i = words * sizeof(word);
    }
    for (; i < n; ++i)
        count += a[i] != b[i];
    return count;
}

void sd_fill_pattern(uint8_t *buf, size_t n, long r)
{
    size_t head = n < 256 ? n : 256;
    for (size_t i = 0; i < head; ++i)
        buf[i] = static_cast<uint8_t>(r + static_cast<long>(i));
    // Each pass copies what is already filled, doubling it: 256, 512, 1024. The phase holds
    // because done is a multiple of 256 whenever the loop runs, and step never exceeds done, so
    // memcpy's ranges do not overlap.
    for (size_t done = head; done < n;) {
        size_t step = done < n - done ? done : n - done;
        memcpy(buf + done, buf, step);
        done += step;
    }
}

// Every block starts at the same pattern phase, so one block of expected bytes stands in
// for the whole chunk; it stays in L1 while the chunk streams past it.
int32_t sd_count_errors(const uint8_t *buf, size_t n, long r)
{
    alignas(64) uint8_t expected[SD_BLOCK];
    sd_fill_pattern(expected, sizeof expected, r);
    size_t errors = 0;
    for (size_t off = 0; off < n; off += SD_BLOCK) {
        size_t len = n - off < SD_BLOCK ? n - off : SD_BLOCK;
        if (memcmp(buf + off, expected, len) != 0)
            errors += count_diff_bytes(buf + off, expected, len);
    }
    return static_cast<int32_t>(errors);
}

double sd_elapsed_seconds(const timeval &ta, const timeval &tb)
{
    double elapsed;
    if (tb.tv_sec < ta.tv_sec) {
        auto ds = static_cast<int32_t>(ta.tv_sec - tb.tv_sec);
        auto dus = static_cast<int32_t>(ta.tv_usec - tb.tv_usec);
        elapsed = ds + dus / 1000000.0;
    } else {
        auto ds = static_cast<int32_t>(tb.tv_sec - ta.tv_sec);
        // May be negative: 10.9 s to 12.1 s gives 2 and -800000, which add up to 1.2.
        auto dus = static_cast<int32_t>(tb.tv_usec - ta.tv_usec);
        elapsed = ds + dus / 1000000.0;
        if (elapsed < 0) elapsed = -elapsed;
    }
    if (elapsed == 0) elapsed = 1.0;
    return elapsed;
}

sd_space sd_space_from(long bsize, uint32_t blocks, uint32_t bavail)
{
    // Block size in KiB: 4096 gives 4, so 262144 blocks make 4 * 256 / 1024 = 1 GiB.
    double k = static_cast<double>(bsize) / 1024;
    sd_space s;
    s.total_gib = k * (blocks / 1024.0) / 1024;
    s.free_mib = k * (bavail / 1024.0);
    s.free_gib = s.free_mib / 1024;
    return s;
}
