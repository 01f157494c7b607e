// Well-formedness of a request frame as the command port reads it, shared by the fuzz
// targets and the system sweeps. Independent of the client's own frame code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame_check
{

constexpr size_t kHeader = 12;
constexpr size_t kArea = 512;
constexpr uint32_t kWordListCode = 1001;

inline uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Null when the n bytes are one well-formed frame, else what is wrong with them: the total
// length word equals n, n is 12 to 512, and the payload is records that end exactly at the
// total (a word list for code 1001: zero-terminated words that end exactly at the total).
inline const char *fault(const uint8_t *f, size_t n)
{
    if (n < kHeader) return "shorter than the header";
    if (n > kArea) return "larger than the frame area";
    if (be32(f) != n) return "total length differs from the bytes sent";
    if (be32(f + 4) == kWordListCode) {
        if (n > kHeader && f[n - 1] != 0) return "last word not zero-terminated";
        return nullptr;
    }
    if (n == kHeader && be32(f + 8) != 0) return "plain frame with a non-zero count";
    size_t at = kHeader;
    while (at < n) {
        if (n - at < 4) return "record length word cut off";
        uint32_t len = be32(f + at);
        if (len < 4) return "record shorter than its length word";
        if (len > n - at) return "record runs past the total";
        at += len;
    }
    return nullptr;
}

} // namespace frame_check
