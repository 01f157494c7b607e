// The /proc stat line reader for any text of up to 127 bytes (what one read gives the walk),
// against a reference written with the C library's own string and scan functions.
#include <cstring>

#include "fuzz_support.h"
#include "task.h"

namespace
{

constexpr size_t kRead = 127;

// strtoul on the 32-bit camera: white space, one sign, digits; beyond 32 bits the limit,
// whatever the sign; a negative number wraps.
bool camera_strtoul(const char *s, uint32_t *out)
{
    size_t skip = strspn(s, " \t\n\v\f\r");
    s += skip;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    if (*s < '0' || *s > '9') return false;
    s += strspn(s, "0");
    size_t significant = strspn(s, "0123456789");
    // More than ten significant digits is beyond 32 bits; up to ten, scan just those.
    unsigned long long v = ~0ull;
    if (significant <= 10) {
        char digits[11] = {};
        memcpy(digits, s, significant);
        v = 0;
        if (significant > 0 && sscanf(digits, "%llu", &v) != 1) v = 0;
    }
    if (v > 0xFFFFFFFFull) {
        *out = 0xFFFFFFFFu;
        return true;
    }
    uint32_t u = static_cast<uint32_t>(v);
    *out = negative ? 0u - u : u;
    return true;
}

struct expected {
    stat_parse kind;
    char name[TASK_NAME_MAX + 1];
    char state;
    uint32_t parent;
};

expected reference(const uint8_t *data, size_t size)
{
    expected e{};
    char text[kRead + 1] = {};
    memcpy(text, data, size);
    char *close = strrchr(text, ')');
    if (!close) return {STAT_NO_NAME, {}, 0, 0};
    *close = '\0';
    char *open = strchr(text, '(');
    if (!open) return {STAT_NO_NAME, {}, 0, 0};
    snprintf(e.name, sizeof e.name, "%s", open + 1);
    e.kind = STAT_NO_FIELDS;
    // The state stands two characters after the ')', past the blank that follows it.
    if (strlen(close + 1) < 2) return e;
    const char *fields = close + 2;
    char state = fields[0];
    uint32_t parent = 0;
    if (!camera_strtoul(fields + 1, &parent)) return e;
    e.kind = STAT_OK;
    e.state = state;
    e.parent = parent;
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kRead) size = kRead;
    // Exactly the bytes read, without a terminator, so that reading past them is caught.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    memcpy(text.get(), data, size);
    task_stat got;
    memset(&got, 0x55, sizeof got);
    stat_parse kind = parse_stat_line(text.get(), size, &got);
    expected want = reference(data, size);
    if (kind != want.kind) fuzz::fail("kind %d, reference %d", kind, want.kind);
    if (kind == STAT_NO_NAME) return 0;
    if (memchr(got.name, 0, sizeof got.name) == nullptr) fuzz::fail("name not terminated");
    if (strcmp(got.name, want.name) != 0)
        fuzz::fail("name '%s', reference '%s'", got.name, want.name);
    if (kind == STAT_OK && (got.state != want.state || got.parent != want.parent))
        fuzz::fail("state %c parent %u, reference %c %u", got.state, got.parent, want.state,
                   want.parent);
    return 0;
}
