// Collects what a call prints, through the real descriptors 1 and 2 (getopt, perror and the
// C library write to them directly).
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

struct captured {
    std::string out;
    std::string err;
};

namespace capture_detail
{
inline std::string drain(FILE *f)
{
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}
} // namespace capture_detail

// Runs fn() with fds 1 and 2 sent to temporary files, then puts them back.
template <class Fn> captured capture_output(Fn fn)
{
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    int saved_out = dup(1);
    int saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    fn();
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return {capture_detail::drain(out), capture_detail::drain(err)};
}

// Runs fn() with fd 1 sent to a temporary file; standard error is left alone.
template <class Fn> std::string capture_stdout(Fn fn)
{
    fflush(stdout);
    FILE *out = tmpfile();
    int saved = dup(1);
    dup2(fileno(out), 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return capture_detail::drain(out);
}
