// /dev/pexio under several users at once, and its request log when it fills up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run.h"
#include "scratch.h"
#include "vboard.h"

// The IR-cut motor turns for seconds: other requests must not wait for it, and a user killed
// while it turns (or while it waits for the board) ends at once.
TEST(PexioUsers, IrCutRequestsHoldUpNobody)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("pexio");
    std::string hammer = dir.file("pexio_hammer");
    run_result cc = run_program("/usr/bin/arm-linux-gnueabi-gcc",
                                {"arm-linux-gnueabi-gcc", "-O2", "-static", "-Wall", "-Werror",
                                 "-o", hammer, BOARD_TOP_DIR "/tests/board/pexio_hammer.c"});
    ASSERT_EQ(cc.status, 0) << cc.err;
    board_result r = board_run({"--file", hammer + ":/usr/local/bin/pexio_hammer"},
                               "/usr/local/bin/pexio_hammer; grep -c 'ICR_DAY steps=1 = 0' "
                               "/proc/pexio",
                               120);
    ASSERT_EQ(r.status, 0) << r.err;
    long long open_ms = -1, get_ms = -1, kill_ms = -1;
    int get_rc = -9, icr_rc = -9, logged = -1;
    ASSERT_EQ(sscanf(r.out.c_str(), "open_ms %lld get_ms %lld get_rc %d kill_ms %lld icr_rc %d\n%d",
                     &open_ms, &get_ms, &get_rc, &kill_ms, &icr_rc, &logged),
              6)
        << r.out;
    // One IR-cut request is 5 s: a request that waited for one took at least that long.
    EXPECT_LT(open_ms, 2500) << r.out;
    EXPECT_LT(get_ms, 2500) << r.out;
    EXPECT_EQ(get_rc, 0) << r.out;
    EXPECT_LT(kill_ms, 2500) << r.out;
    EXPECT_EQ(icr_rc, 0) << r.out;
    EXPECT_EQ(logged, 1) << r.out;
}

// Each open and close is a line: 300 of each overflow the 512 lines, and the log says so.
TEST(PexioLog, SaysWhenItIsFull)
{
    SKIP_WITHOUT_BOARD();
    board_result r = board_run({},
                               "i=0; while [ $i -lt 300 ]; do cat /dev/pexio 2>/dev/null; "
                               "i=$((i + 1)); done; wc -l </proc/pexio; tail -n 1 /proc/pexio",
                               120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "513\n(log full after 512 lines: 88 later requests not listed)\n");
}
