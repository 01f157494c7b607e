// gdbcfg hands the whole command line over as zero-terminated words.
#include <cstring>

#include "request.h"

int pack_arg_list(uint32_t code, int count, char *const *words, uint8_t *out, int size)
{
    if (words == nullptr || out == nullptr || size < FRAME_HEADER_SIZE) return -1;
    if (count <= 0 || words[0] == nullptr) {
        put_frame_header(out, FRAME_HEADER_SIZE, code, static_cast<uint32_t>(count));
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
    put_frame_header(out, static_cast<uint32_t>(offset), code, static_cast<uint32_t>(count));
    return offset;
}
