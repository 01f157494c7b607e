// Request frames: big-endian words, argument records packed without gaps.
#include <cstring>

#include "request.h"

static void put_be32(uint8_t *at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

static void put_header(uint8_t *frame, uint32_t total, uint32_t code, uint32_t count)
{
    put_be32(frame, total);
    put_be32(frame + 4, code);
    put_be32(frame + 8, count);
}

int build_plain_frame(uint8_t *frame, uint32_t code)
{
    put_header(frame, FRAME_HEADER_SIZE, code, 0);
    return FRAME_HEADER_SIZE;
}

int build_arg_frame(uint8_t *frame, uint32_t code, uint32_t count, const char *const *texts, int n)
{
    size_t lengths[3];
    if (n < 1 || n > 3) return -1;
    // Sized first, so that a frame too large for the area leaves it untouched.
    size_t total = FRAME_HEADER_SIZE;
    for (int i = 0; i < n; ++i) {
        lengths[i] = strlen(texts[i]);
        total += 4 + lengths[i];
    }
    if (total > FRAME_AREA_SIZE) return -1;

    put_header(frame, static_cast<uint32_t>(total), code, count);
    uint8_t *at = frame + FRAME_HEADER_SIZE;
    for (int i = 0; i < n; ++i) {
        put_be32(at, static_cast<uint32_t>(4 + lengths[i]));
        memcpy(at + 4, texts[i], lengths[i]);
        at += 4 + lengths[i];
    }
    return static_cast<int>(total);
}
