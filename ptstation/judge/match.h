// Reading pt's lines: its printf formats matched against what came over the line, and its GBK
// bytes shown as UTF-8.
#pragma once

#include <cstddef>
#include <string>

constexpr int MATCH_CAPS = 8;

// The numbers a format's conversions matched, in order (%s and %f count, %f keeps the whole part).
struct match_caps {
    long value[MATCH_CAPS];
    // The number as printed, its fraction too (a speed of 84.30 is 84.3 here, 84 in value).
    double real[MATCH_CAPS];
    int count;
    // For a %s: where its text begins in the line (value holds its length).
    long text_at[MATCH_CAPS];
    bool is_text[MATCH_CAPS];
};

// The one line a text prints: its leading and trailing line ends taken off.
std::string text_line(const char *text);

// True when `line` is exactly what printf(`format`, ...) printed, line ends aside. Linear in
// the line's length: a %s ends at the first place the text after it stands (at the line's end
// when nothing else follows).
bool match_line(const char *format, const std::string &line, match_caps *caps);
// True when the line ends with such a text: something else (a command's output without its
// line end, a character on the line) may stand before it. *at gets where it begins. It tries
// each place in turn: for short lines; the judge itself compares fixed texts at the end.
bool match_line_end(const char *format, const std::string &line, match_caps *caps, size_t *at);

// GBK bytes as UTF-8. Bytes that are not GBK text (control bytes, a lead byte without its
// trail, a pair with no character) become \xNN and are counted in *noise.
std::string gbk_to_utf8(const std::string &gbk, size_t *noise);
// Any bytes shown safely: printable ASCII as is, everything else as \xNN.
std::string escape(const std::string &bytes);
