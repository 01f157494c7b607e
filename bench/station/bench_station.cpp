// The judge's time per line against the line's length: lines of digits (the RTC reading's
// format starts with %04d), of one repeated character and of pt's own text, from 256 bytes up
// to the longest line the station keeps. Time per byte that stays flat is linear matching.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "judge.h"

static double judge_line_us(const std::string &line, int runs)
{
    const key_plan *plan = plan_for_key('0');
    part_state states[PLAN_MAX];
    part_state *parts[PLAN_MAX];
    for (int i = 0; i < PLAN_MAX; ++i)
        parts[i] = &states[i];
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < runs; ++r) {
        plan_run run;
        plan_begin(&run, plan, parts, 0, alarm_form::loop);
        plan_line(&run, line, 1);
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / runs;
}

int main(int argc, char **argv)
{
    int runs = argc == 3 && strcmp(argv[1], "--runs") == 0 ? atoi(argv[2]) : 200;
    struct shape {
        const char *name;
        std::string unit;
    };
    const shape shapes[] = {
        {"digits", "1234567890"},
        {"one character", "%"},
        {"pt's alarm text", std::string(pt_text[TXT_ALARM_CYCLE_PASS], 8)},
    };
    printf("%-16s %8s %12s %12s\n", "line", "bytes", "us/line", "ns/byte");
    for (const shape &s : shapes) {
        for (size_t len = 256; len <= LINE_MAX_BYTES; len *= 2) {
            std::string line;
            while (line.size() < len)
                line += s.unit;
            line.resize(len);
            double us = judge_line_us(line, runs);
            printf("%-16s %8zu %12.1f %12.2f\n", s.name, len, us, us * 1000 / len);
        }
    }
    return 0;
}
