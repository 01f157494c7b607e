// Number text read the one way both halves of camdiag read it: a command's word and a database
// cell alike.
#pragma once

#include <cstdint>
#include <cstdlib>

// Base 10 as strtol reads it on the 32-bit target, on every host: white space, one sign, digits
// up to the first other character, clamped to the 32-bit range; no text reads as 0.
inline int32_t read_number(const char *text)
{
    if (!text) return 0;
    long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}
