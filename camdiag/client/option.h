// Option-built requests (setDebug, motionTest): the 32-byte blocks and their frame.
#pragma once

#include <cstdint>

#include "command.h"

constexpr int OPTION_BLOCK_SIZE = 32;
// Header, one record length word, the block.
constexpr int OPTION_FRAME_SIZE = 12 + 4 + OPTION_BLOCK_SIZE;

// The code of the one row of the command table that the rule serves.
constexpr int16_t code_of_rule(rule how)
{
    int16_t code = -1;
    int rows = 0;
    for (const command &c : kCommands)
        if (c.how == how) {
            code = c.code;
            ++rows;
        }
    return rows == 1 ? code : -1;
}
static_assert(code_of_rule(rule::SET_DEBUG) >= 0 && code_of_rule(rule::MOTION_TEST) >= 0,
              "each option request is one sending row of the command table");
constexpr uint32_t SET_DEBUG_CODE = code_of_rule(rule::SET_DEBUG);
constexpr uint32_t MOTION_TEST_CODE = code_of_rule(rule::MOTION_TEST);

// Debug parameter block layout.
constexpr int DBG_LEVEL_AT = 0;
constexpr int DBG_DISPLAY_AT = 4;
constexpr int DBG_MODULE_AT = 8;
constexpr int DBG_MODULE_SIZE = 16;
constexpr int DBG_NAME_END_AT = 24;
constexpr int DBG_MASK_AT = 31;
constexpr uint8_t DBG_MASK_DISPLAY = 0x01;
constexpr uint8_t DBG_MASK_MODULE = 0x02;
constexpr uint8_t DBG_MASK_LEVEL = 0x04;
constexpr uint8_t DBG_MASK_HELP = 0xFF;
constexpr long DBG_LEVEL_MAX = 7;

// motion_testpara_buf layout.
constexpr int MOTION_NAME_SIZE = 31;
constexpr int MOTION_FLAG_AT = 31;
constexpr uint8_t MOTION_FLAG_CMD = 1;
constexpr uint8_t MOTION_FLAG_HELP = 0xFF;

// Every field a user leaves out keeps this byte.
constexpr uint8_t OPTION_FILL = 0x01;

// The display bits of a -d text: its first three characters right-aligned, '1' sets a bit.
uint32_t display_bits(const char *text);

// Writes {48, code, 1} + record {36, block} at the start of `frame`; returns 48.
int write_option_frame(uint32_t code, const uint8_t *block, uint8_t *frame);
