// Arithmetic of the hardware tests, kept apart from the device calls so it can be checked alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// RTC pace from the seconds field alone: a stopped clock counts as 60 s, which fails.
int rtc_elapsed_seconds(int first_sec, int last_sec);
bool rtc_pace_ok(int first_sec, int last_sec);

// Front-end type as the report prints it; -1 for a code the board scheme does not know.
int videoin_report_type(unsigned code);

// Bytes of a 1 MiB SD chunk whose value is not (r + i) mod 256.
constexpr size_t SD_CHUNK_SIZE = 1048576;
void sd_fill_pattern(uint8_t *buf, size_t n, long r);
int32_t sd_count_errors(const uint8_t *buf, size_t n, long r);

// Absolute time between two readings in seconds; exactly 0 becomes 1.0 (coarse clocks).
double sd_elapsed_seconds(const timeval &ta, const timeval &tb);

struct sd_space {
    double total_gib;
    double free_mib;
    double free_gib;
};
sd_space sd_space_from(long bsize, uint32_t blocks, uint32_t bavail);
