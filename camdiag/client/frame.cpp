// Request frames: big-endian words, argument records packed without gaps.
#include <cstring>

#include "request.h"

int build_plain_frame(uint8_t *frame, uint32_t code)
{
    put_frame_header(frame, FRAME_HEADER_SIZE, code, 0);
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

    put_frame_header(frame, static_cast<uint32_t>(total), code, count);
    uint8_t *at = frame + FRAME_HEADER_SIZE;
    for (int i = 0; i < n; ++i) {
        put_be32(at, static_cast<uint32_t>(4 + lengths[i]));
        memcpy(at + 4, texts[i], lengths[i]);
        at += 4 + lengths[i];
    }
    return static_cast<int>(total);
}
