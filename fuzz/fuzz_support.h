// Helpers of the fuzz targets: turning input bytes into words, and reporting a broken
// invariant so that libFuzzer (or the replay test) sees a crash with its reason.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace fuzz
{

inline FILE *&report_stream()
{
    static FILE *f = nullptr;
    return f;
}

[[noreturn]] __attribute__((format(printf, 1, 2))) inline void fail(const char *fmt, ...)
{
    FILE *to = report_stream() ? report_stream() : stderr;
    va_list ap;
    va_start(ap, fmt);
    fputs("invariant broken: ", to);
    vfprintf(to, fmt, ap);
    fputc('\n', to);
    fflush(to);
    va_end(ap);
    abort();
}

// The programs under test print usage texts and getopt complaints on every run; under
// libFuzzer that output is only noise. libFuzzer keeps the stderr stream it captured at
// start-up, so replacing the C library's stream pointer silences getopt alone.
inline void silence_program_output()
{
    report_stream() = fdopen(dup(STDERR_FILENO), "w");
    if (!freopen("/dev/null", "w", stdout)) fail("cannot silence stdout");
    FILE *null = fopen("/dev/null", "w");
    if (null) stderr = null;
}

// Words split at zero bytes, each in a heap block of its own exactly as long as the word
// and its terminator, so that reading past a word is caught. argv()[count()] is null.
class words
{
  public:
    words(const uint8_t *data, size_t size, size_t max_words)
    {
        size_t at = 0;
        while (at <= size && store_.size() < max_words) {
            const void *z = at < size ? memchr(data + at, 0, size - at) : nullptr;
            size_t end = z ? static_cast<size_t>(static_cast<const uint8_t *>(z) - data) : size;
            std::unique_ptr<char[]> w(new char[end - at + 1]);
            memcpy(w.get(), data + at, end - at);
            w[end - at] = '\0';
            store_.push_back(std::move(w));
            at = end + 1;
        }
        for (auto &w : store_)
            ptrs_.push_back(w.get());
        ptrs_.push_back(nullptr);
        // A copy of the pointers: getopt may permute argv itself.
        original_ = ptrs_;
    }
    int count() const { return static_cast<int>(store_.size()); }
    char **argv() { return ptrs_.data(); }
    // Word i as it was before any call could reorder argv.
    const char *word(int i) const { return original_[static_cast<size_t>(i)]; }

  private:
    std::vector<std::unique_ptr<char[]>> store_;
    std::vector<char *> ptrs_;
    std::vector<char *> original_;
};

} // namespace fuzz
