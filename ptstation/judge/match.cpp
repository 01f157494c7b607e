// pt's printf formats matched against a line, and GBK shown as UTF-8.
#include "match.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

// Recognizes a line by walking the printf format that could have printed it, and turns raw GBK
// bytes into text fit for a log. match_from moves through format and line together:
// parse_conversion reads what stands behind a %, number_at decides whether the digits there are
// printf's own output, and the captures fill in the order of the conversions. No choice is taken
// back, so a mismatch ends that attempt at once. The matching keeps no state between calls;
// gbk_to_utf8 keeps one iconv descriptor.
std::string text_line(const char *text)
{
    std::string s = text;
    size_t b = s.find_first_not_of('\n');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of('\n');
    return s.substr(b, e - b + 1);
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// One printf conversion, as pt's texts use them: flags, width, precision, z, l; d u s f.
struct conversion {
    char type;
    int width;
    int precision; // -1: none given
    bool zero_pad;
    size_t length; // characters of the format it takes
};

// f points at the %. "%05.1f" gives width 5, precision 1, zero_pad, type 'f' and length 6.
static conversion parse_conversion(const char *f)
{
    conversion c = {0, 0, -1, false, 1};
    const char *p = f + 1;
    while (*p == '0' || *p == '-' || *p == ' ' || *p == '+')
        c.zero_pad = c.zero_pad || *p++ == '0';
    while (is_digit(*p))
        c.width = c.width * 10 + (*p++ - '0');
    if (*p == '.') {
        ++p;
        c.precision = 0;
        while (is_digit(*p))
            c.precision = c.precision * 10 + (*p++ - '0');
    }
    while (*p == 'z' || *p == 'l' || *p == 'h')
        ++p;
    c.type = *p;
    // A format that stops inside a conversion leaves type 0 and a length that does not step over
    // the closing NUL; match_from then refuses the line.
    c.length = static_cast<size_t>(p - f) + (*p != '\0' ? 1 : 0);
    return c;
}

// A number as printf prints it for conversion c at s: padding only up to the width, no
// leading zero but the padding's, the precision's digits after the point. How many characters
// it took, 0 for none.
static size_t number_at(const char *s, const char *end, const conversion &c, long *value,
                        double *real)
{
    const char *p = s;
    while (p < end && *p == ' ' && !c.zero_pad)
        ++p;
    bool padded = p != s;
    bool negative = false;
    if (p < end && *p == '-' && c.type != 'u') {
        negative = true;
        ++p;
    }
    const char *digits = p;
    long v = 0;
    while (p < end && is_digit(*p)) {
        // Further digits are still consumed once v has 12 of them, but no longer added, so a long
        // run of digits cannot overflow v.
        if (v < 100000000000L) v = v * 10 + (*p - '0');
        ++p;
    }
    size_t n = static_cast<size_t>(p - digits);
    if (n == 0) return 0;
    if (c.type == 'f') {
        int wanted = c.precision < 0 ? 6 : c.precision;
        if (wanted > 0) {
            if (p == end || *p != '.') return 0;
            const char *q = p + 1;
            // Takes no more than the wanted digits; one too many stays in the line and must match
            // what the format has next.
            while (q < end && is_digit(*q) && q - (p + 1) < wanted)
                ++q;
            if (q - (p + 1) != wanted) return 0;
            p = q;
        }
    }
    size_t taken = static_cast<size_t>(p - s);
    size_t width = static_cast<size_t>(c.width);
    bool zeros = n > 1 && *digits == '0';
    // For "%5d", "   42" fits, "42" is too short, and "    42" is refused because spaces may only
    // fill up to the width. A longer number without padding, such as "123456", is fine.
    if (taken < width || (padded && taken != width)) return 0;
    if (negative && v == 0 && c.type != 'f') return 0; // printf's "-0" is a float's only
    // "%02d" accepts "07", but "007" is wider than the padding explains, and plain "%d" accepts
    // neither.
    if (zeros && !(c.zero_pad && taken == width)) return 0;
    *value = negative ? -v : v;
    // As strtod reads the printed digits, so "84.30" equals a limit written 84.3.
    *real = static_cast<double>(*value);
    if (c.type == 'f')
        *real = strtod(std::string(negative ? digits - 1 : digits, p).c_str(), nullptr);
    return taken;
}

static bool match_from(const char *f, const char *fend, const char *s, const char *end,
                       const char *line_start, match_caps *caps)
{
    while (f < fend) {
        if (*f != '%') {
            if (s == end || *s != *f) return false;
            ++f;
            ++s;
            continue;
        }
        if (f + 1 < fend && f[1] == '%') {
            if (s == end || *s != '%') return false;
            f += 2;
            ++s;
            continue;
        }
        conversion c = parse_conversion(f);
        f += c.length;
        // Conversions beyond MATCH_CAPS must still match; slot then equals MATCH_CAPS and nothing
        // is stored for them.
        int slot = caps->count;
        if (caps->count < MATCH_CAPS) ++caps->count;
        if (c.type == 's') {
            // The text after a name decides where the name ends: its first occurrence, or the
            // line's end when the format ends with it. One look, no retries: linear.
            const char *next = f;
            while (next < fend && *next != '%')
                ++next;
            size_t lit = static_cast<size_t>(next - f);
            const char *t = end;
            if (lit > 0) {
                bool last = next == fend;
                if (last) {
                    // The length check keeps memcmp from reading before s. Tying the literal to
                    // the line's end lets "%s ok" match "a ok b ok" with the name "a ok b".
                    if (static_cast<size_t>(end - s) < lit || memcmp(end - lit, f, lit) != 0)
                        return false;
                    t = end - lit;
                } else {
                    // With "%s: %d", the line "cap: 5" gives the length 3 and the number 5; "a: b:
                    // 5" fails, since the name ends at the first ": " and "b" is no number.
                    auto *found =
                        static_cast<const char *>(memmem(s, static_cast<size_t>(end - s), f, lit));
                    if (found == nullptr) return false;
                    t = found;
                }
            } else if (next < fend) {
                t = s; // another conversion right after: the name is empty
            }
            if (slot < MATCH_CAPS) {
                caps->value[slot] = t - s;
                caps->text_at[slot] = s - line_start;
                caps->is_text[slot] = true;
            }
            s = t;
            continue;
        }
        if (c.type != 'd' && c.type != 'u' && c.type != 'f') return false;
        long v = 0;
        double real = 0;
        size_t n = number_at(s, end, c, &v, &real);
        if (n == 0) return false;
        if (slot < MATCH_CAPS) {
            caps->value[slot] = v;
            caps->real[slot] = real;
            caps->is_text[slot] = false;
        }
        s += n;
    }
    // Text left over after the format is a mismatch, not a partial success.
    return s == end;
}

// Only the format loses its line ends here; the line must come without its own.
bool match_line(const char *format, const std::string &line, match_caps *caps)
{
    const char *f = format, *fend = format + strlen(format);
    while (f < fend && *f == '\n')
        ++f;
    while (fend > f && fend[-1] == '\n')
        --fend;
    // Matched into a local, because a failed attempt may have filled some captures; the caller's
    // caps change on success only.
    match_caps c = {};
    if (!match_from(f, fend, line.data(), line.data() + line.size(), line.data(), &c)) return false;
    if (caps != nullptr) *caps = c;
    return true;
}

bool match_line_end(const char *format, const std::string &line, match_caps *caps, size_t *at)
{
    std::string f = text_line(format);
    // Starts from the left, so the longest fitting tail wins: "%d" on "a12" finds 12 at 1, not 2
    // at 2. The last start, at line.size(), lets an empty text match.
    for (size_t i = 0; i <= line.size(); ++i) {
        match_caps c = {};
        if (match_from(f.c_str(), f.c_str() + f.size(), line.data() + i, line.data() + line.size(),
                       line.data(), &c)) {
            if (caps != nullptr) *caps = c;
            if (at != nullptr) *at = i;
            return true;
        }
    }
    return false;
}

static void append_escaped(std::string *out, unsigned char c)
{
    char b[8];
    snprintf(b, sizeof b, "\\x%02X", c);
    *out += b;
}

// Converts one GBK pair; false when GBK has no character there.
static bool gbk_pair(iconv_t cd, const char pair[2], std::string *out)
{
    char in[2] = {pair[0], pair[1]};
    char buf[8];
    char *ip = in, *op = buf;
    size_t il = 2, ol = sizeof buf;
    // Puts the descriptor back to its initial state, so a refused pair leaves nothing behind for
    // the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
    out->append(buf, static_cast<size_t>(op - buf));
    return true;
}

std::string gbk_to_utf8(const std::string &gbk, size_t *noise)
{
    // Opened on the first call and kept. If iconv has no such conversion, every byte from 0x80 up
    // is escaped and counted.
    static iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out;
    size_t bad = 0;
    for (size_t i = 0; i < gbk.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(gbk[i]);
        // Doubled, so that a single backslash before an x in the output can only come from an
        // escaped byte.
        if (c == '\\') {
            out += "\\\\";
        } else if ((c >= 0x20 && c < 0x7F) || c == '\t') {
            out += static_cast<char>(c);
        } else if (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size() &&
                   cd != reinterpret_cast<iconv_t>(-1) && gbk_pair(cd, &gbk[i], &out)) {
            ++i;
        } else {
            // Only this byte is given up; the next is looked at afresh. 0x81 followed by '0'
            // becomes \x81 and a plain 0, with one byte of noise.
            append_escaped(&out, c);
            ++bad;
        }
    }
    // Adds to the caller's count, which must therefore be set before the first call.
    if (noise != nullptr) *noise += bad;
    return out;
}

// Makes no attempt at GBK: both bytes of a pair are escaped, and so is a tab, which gbk_to_utf8
// keeps.
std::string escape(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            append_escaped(&out, c);
    }
    return out;
}
