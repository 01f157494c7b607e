// Runs a fuzz target's entry point once on every committed input: its seeds and the inputs
// that once made it fail. A broken invariant aborts with its reason, naming the input.
#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

std::vector<std::string> inputs()
{
    std::vector<std::string> files;
    std::string dirs = FUZZ_INPUTS;
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        DIR *d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Replay, EveryCommittedInputKeepsTheInvariants)
{
    std::vector<std::string> files = inputs();
    ASSERT_FALSE(files.empty()) << "no inputs in " << FUZZ_INPUTS;
    for (const std::string &f : files) {
        std::string data = read_file(f);
        fprintf(stderr, "input %s (%zu bytes)\n", f.c_str(), data.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

} // namespace
