// Matching of the start-up name and the checks on argument text.
#include <cstdlib>
#include <cstring>

#include "command.h"

const command *match_command(const char *startup_name)
{
    // strncmp stops at the shorter text's end, so a name shorter than the compared length fails.
    for (const command &c : kCommands)
        if (strncmp(startup_name, c.name, c.compared) == 0) return &c;
    return nullptr;
}

int32_t read_number(const char *text)
{
    // long is 64 bits on the host: clamp to what a 32-bit long would have given.
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool is_addr_mask(const char *text)
{
    size_t len = strlen(text);
    if (len == 0 || len > 31 || text[len - 1] == '.') return false;
    int dots = 0;
    for (size_t i = 0; i < len; ++i)
        dots += text[i] == '.';
    return dots == 6;
}

bool is_ipv6_text(const char *text)
{
    constexpr int kLongestIpv6 = 39;
    if (!text) return false;
    int colons = 0;
    for (int i = 0; i < kLongestIpv6 && text[i]; ++i)
        if (text[i] == ':' && ++colons == 2) return true;
    return false;
}
