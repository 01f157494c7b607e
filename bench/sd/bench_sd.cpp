// The SD test's data check (pattern table, no second buffer) against memcmp of the same
// 10 MiB with a full expected copy, in one run. Best of several rounds, MB/s of checked data.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "checks.h"

static constexpr int CHUNKS = 10;
static constexpr int ROUNDS = 30;

using clock_type = std::chrono::steady_clock;

template <class F> static double best_seconds(F &&f)
{
    double best = 1e9;
    for (int i = 0; i < ROUNDS; ++i) {
        auto t0 = clock_type::now();
        f();
        double s = std::chrono::duration<double>(clock_type::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

static volatile long sink;

int main()
{
    const long r = 0x1234567;
    const size_t total = SD_CHUNK_SIZE * CHUNKS;
    // What the card gave back: ten chunks, as the test reads them one after the other.
    auto *data = static_cast<uint8_t *>(aligned_alloc(64, total));
    auto *expected = static_cast<uint8_t *>(aligned_alloc(64, total));
    for (int c = 0; c < CHUNKS; ++c) {
        sd_fill_pattern(data + c * SD_CHUNK_SIZE, SD_CHUNK_SIZE, r);
        sd_fill_pattern(expected + c * SD_CHUNK_SIZE, SD_CHUNK_SIZE, r);
    }

    auto check = [&] {
        long e = 0;
        for (int c = 0; c < CHUNKS; ++c)
            e += sd_count_errors(data + c * SD_CHUNK_SIZE, SD_CHUNK_SIZE, r);
        sink = e;
    };
    auto full_memcmp = [&] {
        long e = 0;
        for (int c = 0; c < CHUNKS; ++c)
            e += memcmp(data + c * SD_CHUNK_SIZE, expected + c * SD_CHUNK_SIZE, SD_CHUNK_SIZE) != 0;
        sink = e;
    };
    auto byte_loop = [&] {
        long e = 0;
        for (size_t i = 0; i < total; ++i)
            e += data[i] != static_cast<uint8_t>(r + static_cast<long>(i % SD_CHUNK_SIZE));
        sink = e;
    };

    const double mb = total / 1e6;
    double t_check = best_seconds(check);
    double t_memcmp = best_seconds(full_memcmp);
    double t_bytes = best_seconds(byte_loop);
    printf("matching data, 10 MiB:\n");
    printf("  sd_count_errors      %8.0f MB/s  (%.3f ms)\n", mb / t_check, t_check * 1e3);
    printf("  memcmp, full copy    %8.0f MB/s  (%.3f ms)\n", mb / t_memcmp, t_memcmp * 1e3);
    printf("  byte-at-a-time loop  %8.0f MB/s  (%.3f ms)\n", mb / t_bytes, t_bytes * 1e3);
    printf("  sd_count_errors / memcmp speed: %.2fx\n", t_memcmp / t_check);

    // A card that lost its data: every block differs, the counting path runs everywhere.
    memset(data, 0, total);
    double t_bad = best_seconds(check);
    long bad_errors = sink;
    double t_bad_bytes = best_seconds(byte_loop);
    printf("cleared data (every block mismatches), 10 MiB:\n");
    printf("  sd_count_errors      %8.0f MB/s  (%.3f ms, %ld errors)\n", mb / t_bad, t_bad * 1e3,
           bad_errors);
    printf("  byte-at-a-time loop  %8.0f MB/s  (%.3f ms, %ld errors)\n", mb / t_bad_bytes,
           t_bad_bytes * 1e3, static_cast<long>(sink));
    free(data);
    free(expected);
    return 0;
}
