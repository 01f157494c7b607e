// Writing fake_pt's scripts: bytes as hex, pt's texts as the GBK it prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pty_session.h"

inline std::string hex_of(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

inline std::string gbk_of(const std::string &utf8)
{
    bool ok = false;
    std::string g = to_gbk(utf8, &ok);
    EXPECT_TRUE(ok) << utf8;
    return g;
}
