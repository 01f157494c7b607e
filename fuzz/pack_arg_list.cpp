// pack_arg_list for any word list, count, code and area size, against the packing rules
// written out here. Input: size (2 bytes, signed), count (2 bytes, signed), code (4 bytes),
// a flags byte (bit 0: no word list, bit 1: no area), then the words split at zero bytes.
#include <cstring>

#include "frame_check.h"
#include "fuzz_support.h"
#include "request.h"

namespace
{

constexpr size_t kPrefix = 9;
constexpr size_t kMaxWords = 2000;
constexpr uint8_t kUntouched = 0xA5;

int16_t le16(const uint8_t *p)
{
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

void put_be32(std::vector<uint8_t> &out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The area as the packing must leave it, and the length it must return.
int reference(uint32_t code, int count, char *const *words, bool has_out, int size,
              std::vector<uint8_t> &area)
{
    if (!words || !has_out || size < 12) return -1;
    size_t offset = 12;
    if (count > 0 && words[0]) {
        for (int i = 0; i < count && words[i]; ++i) {
            size_t n = strlen(words[i]);
            // The word and its zero byte must fit.
            if (offset + n >= static_cast<size_t>(size)) break;
            memcpy(area.data() + offset, words[i], n + 1);
            offset += n + 1;
        }
    }
    put_be32(area, 0, static_cast<uint32_t>(offset));
    put_be32(area, 4, code);
    put_be32(area, 8, static_cast<uint32_t>(count));
    return static_cast<int>(offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kPrefix) return 0;
    int area_size = le16(data);
    int count = le16(data + 2);
    uint32_t code = frame_check::be32(data + 4);
    bool no_words = data[8] & 1, no_out = data[8] & 2;
    fuzz::words w(data + kPrefix, size - kPrefix, kMaxWords);

    // Exactly the area the caller claims, so that a write beyond it is caught; none at all
    // for a size below the header, where nothing may be written.
    size_t alloc = area_size > 0 ? static_cast<size_t>(area_size) : 0;
    std::unique_ptr<uint8_t[]> out(new uint8_t[alloc]);
    memset(out.get(), kUntouched, alloc);
    std::vector<uint8_t> want(alloc, kUntouched);

    char *const *words = no_words ? nullptr : w.argv();
    int got = pack_arg_list(code, count, words, no_out ? nullptr : out.get(), area_size);
    int expect = reference(code, count, words, !no_out, area_size, want);
    if (got != expect) fuzz::fail("returned %d, reference %d", got, expect);
    if (no_out) return 0;
    if (alloc > 0 && memcmp(out.get(), want.data(), alloc) != 0)
        fuzz::fail("area differs from the reference");
    if (got > 0 && got <= FRAME_AREA_SIZE && frame_check::be32(out.get() + 4) == 1001) {
        if (const char *why = frame_check::fault(out.get(), static_cast<size_t>(got)))
            fuzz::fail("%s", why);
    }
    return 0;
}
