// Matching of the start-up name and the checks on argument text.
#include <cstring>

#include "command.h"

const command *match_command(const char *startup_name)
{
    // strncmp stops at the shorter text's end, so a name shorter than the compared length fails.
    for (const command &c : kCommands)
        if (strncmp(startup_name, c.name, c.compared) == 0) return &c;
    return nullptr;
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
