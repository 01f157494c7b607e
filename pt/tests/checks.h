// Arithmetic of the hardware tests, kept apart from the device calls so it can be checked alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

#include "menu.h"

// RTC pace from the seconds field alone: a stopped clock counts as 60 s, which fails.
int rtc_elapsed_seconds(int first_sec, int last_sec);
bool rtc_pace_ok(int first_sec, int last_sec);

// Front-end type as the report prints it; -1 for a code the board scheme does not know.
int videoin_report_type(unsigned code);

// The SD test: SD_TEST_SIZE_MIB chunks (menu.def) written to one file on the card and read back.
constexpr size_t SD_CHUNK_SIZE = 1048576;
// Every block of a chunk starts at the same pattern phase (the check compares block by block).
constexpr size_t SD_BLOCK = 4096;
static_assert(SD_BLOCK % 256 == 0 && SD_CHUNK_SIZE % SD_BLOCK == 0);
constexpr const char *SD_MOUNT_POINT = "/mnt";
constexpr const char *SD_FS_TYPE = "vfat";
constexpr const char *SD_TEST_FILE = "/mnt/usbtest.dat";
constexpr const char *SD_NODE_STORAGE_SET = "/dev/mmc11";
constexpr const char *SD_NODE_OTHER = "/dev/mmc01";
constexpr unsigned SD_END_PAUSE_US = 500000;
// Room for the card's node name with the retry's "1" appended.
constexpr size_t SD_NAME_SIZE = 20;

// Bytes of an SD chunk whose value is not (r + i) mod 256.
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
