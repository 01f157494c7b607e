// Shared pieces of the system tests of pt's hardware tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pt_session.h"

// A scenario file of tests/pt_hw/scenarios, by name without ".txt".
std::string scenario(const std::string &name);

// pt on the simulated board, setSerial485Status on PATH the stand-in that logs each hand-over.
pt_setup hw_setup();

// Every case: own process (gtest_discover_tests), own namespaces, own scratch directory.
class PtHw : public ::testing::Test
{
  protected:
    void SetUp() override;
    pt_result run(const std::string &scenario_text, const std::vector<std::string> &keys,
                  pt_setup setup = hw_setup());
    scratch_dir dir{"pt_hw"};
};

// Output of one key compared byte for byte with the expected UTF-8 text in GBK.
#define EXPECT_KEY_OUTPUT(result, index, utf8)                                                     \
    do {                                                                                           \
        ASSERT_LT(static_cast<size_t>(index), (result).key_output.size()) << show((result).out);   \
        EXPECT_EQ(show((result).key_output[index]), show(gbk_tty(utf8)));                          \
    } while (0)

// The driver calls on /dev/pexio, one per line: "open", "close",
// "GPIO_SET 30 1 = 0", "GPIO_GET 28 0 = 0" (value read), "ICR_DAY 10 = 0".
std::string pexio_ops(const std::vector<trace_call> &calls);
// The calls on one device path, as pexio_ops shows them (without pins for other devices).
std::vector<trace_call> on_path(const std::vector<trace_call> &calls, const std::string &path);
// Milliseconds between two trace lines.
long gap_ms(const trace_call &a, const trace_call &b);
// The speed figures masked ("N.NN"), since they are whatever the machine gives.
std::string mask_speeds(const std::string &out);
std::string repeat(const std::string &s, int n);
