// libFuzzer target for the stat-line reader (clang: -DCAMDIAG_FUZZ=ON).
#include "task.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The walk never hands over more than 127 bytes.
    if (size > 127) size = 127;
    std::unique_ptr<char[]> buf(new char[size ? size : 1]);
    memcpy(buf.get(), data, size);
    task_stat ts;
    stat_parse kind = parse_stat_line(buf.get(), size, &ts);
    if (kind != STAT_NO_NAME && strlen(ts.name) > TASK_NAME_MAX) __builtin_trap();
    return 0;
}
