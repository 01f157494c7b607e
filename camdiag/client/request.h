// Interfaces shared by the files of the command client.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int FRAME_AREA_SIZE = 512;
constexpr int FRAME_HEADER_SIZE = 12;

// Every word of a request frame is a big-endian 32-bit word, whatever the host.
inline void put_be32(uint8_t *at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

// The header {total length, CommandCode, count word} at the start of `frame`.
inline void put_frame_header(uint8_t *frame, uint32_t total, uint32_t code, uint32_t count)
{
    put_be32(frame, total);
    put_be32(frame + 4, code);
    put_be32(frame + 8, count);
}

// Option requests: build the 48-byte option-block frame into `frame` (FRAME_AREA_SIZE bytes)
// and return its length, or 0 when nothing is to be sent. argv[0] is the start-up name.
int build_set_debug(int argc, char **argv, uint8_t *frame);
int build_motion_test(int argc, char **argv, uint8_t *frame);
// getDebug / debugLog with at least one argument: prints help or error lines, sends nothing.
// `name` is the table name ("getDebug" or "debugLog").
int debug_query(const char *name, int argc, char **argv);

// Word-list request: packs up to `count` words into `out`; returns the total length or -1.
int pack_arg_list(uint32_t code, int count, char *const *words, uint8_t *out, int size);

// Plain frame {12, code, 0} at the start of `frame`; returns 12.
int build_plain_frame(uint8_t *frame, uint32_t code);
// Header {total, code, count} and one argument record per text (n of them). Returns the total
// length, or -1 without writing anything when the frame would not fit FRAME_AREA_SIZE bytes.
int build_arg_frame(uint8_t *frame, uint32_t code, uint32_t count, const char *const *texts, int n);

// One connection to the command port, one write, the reply copied to standard output until the
// peer closes, one line end. Lengths below the header size send nothing. Always returns 0.
int send_frame(const uint8_t *frame, int length);
