// A generated section of a document between two marker lines: printed, written in place, or
// checked against what the sources make now (the drift checks of docs/).
//   TOOL                  the section's text on standard output
//   TOOL --check FILE     exit 1 when the file's section differs
//   TOOL --write FILE     replace the file's section
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

struct doc_section {
    const char *begin;  // the marker line before the section, with its line end
    const char *end;    // the marker that follows the section
    const char *name;   // for "no NAME section"
    const char *drift;  // what a difference means, e.g. "the command reference differs from ..."
    const char *update; // the command that writes the section again
};

inline bool doc_read_all(const char *path, std::string &text)
{
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return true;
}

inline int doc_section_main(int argc, char **argv, const doc_section &d, const std::string &ref)
{
    if (argc == 1) {
        fputs(ref.c_str(), stdout);
        return 0;
    }
    bool check = argc == 3 && strcmp(argv[1], "--check") == 0;
    bool write = argc == 3 && strcmp(argv[1], "--write") == 0;
    if (!check && !write) {
        fprintf(stderr, "usage: %s [--check|--write FILE]\n", argv[0]);
        return 2;
    }
    std::string text;
    if (!doc_read_all(argv[2], text)) {
        perror(argv[2]);
        return 2;
    }
    size_t begin = text.find(d.begin);
    size_t end = text.find(d.end);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        fprintf(stderr, "%s: no %s section\n", argv[2], d.name);
        return 2;
    }
    begin += strlen(d.begin);
    std::string current = text.substr(begin, end - begin);
    if (check) {
        if (current == ref) return 0;
        size_t at = 0;
        while (at < current.size() && at < ref.size() && current[at] == ref[at])
            ++at;
        size_t line_start = ref.rfind('\n', at ? at - 1 : 0);
        line_start = line_start == std::string::npos ? 0 : line_start + 1;
        fprintf(stderr, "%s: %s; run %s\nfirst difference in: %s\n", argv[2], d.drift, d.update,
                ref.substr(line_start, ref.find('\n', line_start) - line_start).c_str());
        return 1;
    }
    text.replace(begin, end - begin, ref);
    FILE *f = fopen(argv[2], "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
        perror(argv[2]);
        return 2;
    }
    return 0;
}
