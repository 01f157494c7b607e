// gdbcfg hands the whole command line over as zero-terminated words.
#include <cstring>

#include "request.h"

static void put_be32(uint8_t *at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

static void put_header(uint8_t *out, int length, uint32_t code, int count)
{
    put_be32(out, static_cast<uint32_t>(length));
    put_be32(out + 4, code);
    put_be32(out + 8, static_cast<uint32_t>(count));
}

int pack_arg_list(uint32_t code, int count, char *const *words, uint8_t *out, int size)
{
    if (words == nullptr || out == nullptr || size < FRAME_HEADER_SIZE) return -1;
    if (count <= 0 || words[0] == nullptr) {
        put_header(out, FRAME_HEADER_SIZE, code, count);
        return FRAME_HEADER_SIZE;
    }
    int offset = FRAME_HEADER_SIZE;
    for (int i = 0; i < count && words[i] != nullptr; ++i) {
        // The word and its zero byte must fit; scanning stops at the room left, so a huge
        // word costs no more than a short one.
        size_t room = static_cast<size_t>(size - offset);
        size_t n = strnlen(words[i], room);
        if (n >= room) break;
        memcpy(out + offset, words[i], n);
        out[offset + static_cast<int>(n)] = 0;
        offset += static_cast<int>(n) + 1;
    }
    // The count word tells the peer how many words there were, packed or not.
    put_header(out, offset, code, count);
    return offset;
}
