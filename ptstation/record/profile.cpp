// Reading a station profile: settings and limits, each fault named by file, line and column.
#include "profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "measure.h"
#include "sha256.h"

// A profile is a few lines; a larger file is not one.
static constexpr size_t PROFILE_MAX_BYTES = 64 * 1024;

static bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// A capital letter is not part of a name, so a line starting "Keys 1" yields an empty word and is
// refused.
static bool word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// One line being read: where the reader stands, for the column of a fault.
struct cursor {
    // A reference, so the line must outlive the cursor; `at` counts bytes from 0, and fail() adds
    // the 1 for the printed column.
    const std::string &line;
    size_t at = 0;
    void skip_blanks()
    {
        while (at < line.size() && blank(line[at]))
            ++at;
    }
    bool done() const { return at >= line.size(); }
    std::string word()
    {
        size_t b = at;
        while (at < line.size() && word_char(line[at]))
            ++at;
        return line.substr(b, at - b);
    }
    // The rest up to blanks, for a value.
    std::string token()
    {
        size_t b = at;
        while (at < line.size() && !blank(line[at]))
            ++at;
        return line.substr(b, at - b);
    }
};

// "-12", "2.0", "5": an optional minus, digits, an optional fraction. Nothing else.
static bool limit_number(const std::string &t, double *v)
{
    // A minus is stepped over here, so "-12" counts two digits and "-" alone counts none and is
    // refused below.
    size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
    size_t digits = 0, fraction = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
        ++digits;
    if (i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            ++fraction;
    // Refuses leftovers such as "2x", a missing whole part (".5"), a bare trailing point ("2.")
    // and more than 12 digits before the point. The i > 0 test keeps an empty token from reading
    // t[-1].
    if (i != t.size() || digits == 0 || (i > 0 && t[i - 1] == '.') || digits > 12) return false;
    *v = strtod(t.c_str(), nullptr);
    return true;
}

// State shared by all lines of one parse. The seen flags catch a setting repeated in the profile,
// while keys_given and alarm_given in the options tell of the command line.
struct profile_reader {
    const std::string &name;
    station_options *o;
    int line_no = 0;
    bool keys_seen = false, form_seen = false;
    std::string fault;
    bool fail(size_t column, const std::string &why)
    {
        fault =
            name + ":" + std::to_string(line_no) + ":" + std::to_string(column + 1) + ": " + why;
        return false;
    }
};

// Checks every key before storing, so a bad list leaves the options' keys as they were. Commas are
// dropped and order and repeats kept: "1,2" becomes "12".
static bool setting_keys(profile_reader *r, cursor *c, size_t at)
{
    if (r->keys_seen) return r->fail(at, "keys given twice");
    if (r->o->keys_given) return r->fail(at, "keys given here and with --keys");
    r->keys_seen = true;
    std::string keys;
    size_t from = c->at;
    std::string t = c->token();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ',') continue;
        // Refusing keys without a plan here lets limits_measured and plan_tests use the plan
        // without a null check. The column is that of the key itself, commas counted.
        if (plan_for_key(t[i]) == nullptr)
            return r->fail(from + i, std::string("key '") + t[i] + "' runs no test of pt");
        keys += t[i];
    }
    if (keys.empty()) return r->fail(from, "no keys given");
    r->o->keys = keys;
    return true;
}

static bool setting_alarm_form(profile_reader *r, cursor *c, size_t at)
{
    if (r->form_seen) return r->fail(at, "alarm-form given twice");
    if (r->o->alarm_given) return r->fail(at, "alarm-form given here and with --alarm-form");
    r->form_seen = true;
    size_t from = c->at;
    std::string t = c->token();
    if (!parse_alarm_form(t.c_str(), &r->o->alarm))
        return r->fail(from, "alarm-form is loop or trigger, not \"" + t + "\"");
    return true;
}

// A limit needs no blanks around its operator, since neither '>' nor '=' can be part of a name:
// "sd.write_mbps>=2.0" reads like the spaced form.
static bool limit_line(profile_reader *r, cursor *c, const std::string &name, size_t at)
{
    if (find_measure(name) == nullptr) {
        if (name.find('.') == std::string::npos) return r->fail(at, "unknown setting " + name);
        return r->fail(at, "unknown measurement " + name);
    }
    c->skip_blanks();
    limit l;
    l.name = name;
    l.line = r->line_no;
    // limit_op_at sets l.op and returns the operator's length, which cuts the same characters out
    // for the text; a length of 0 gives an empty op. At the line's end it sees the terminating
    // null.
    std::string op(c->line, c->at, limit_op_at(c->line.c_str() + c->at, &l.op));
    if (op.empty()) return r->fail(c->at, "a limit needs >=, >, <=, <, == or != after " + name);
    c->at += op.size();
    c->skip_blanks();
    size_t from = c->at;
    std::string t = c->token();
    if (!limit_number(t, &l.bound))
        return r->fail(from, "a limit is a decimal number (2, 2.5, -1), not \"" + t + "\"");
    // Rebuilt with single spaces, but with the number as typed, so "2.0" is not shortened to "2".
    l.text = name + " " + op + " " + t;
    // Repeats are not refused, so two limits on one measurement can give it a lower and an upper
    // bound.
    r->o->profile.limits.push_back(l);
    return true;
}

static bool profile_line(profile_reader *r, const std::string &line)
{
    // Runs over the whole line before comments are recognised, so a non-ASCII character in a
    // comment is a fault too.
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(line[i]);
        if ((ch < 0x20 && ch != '\t' && ch != '\r') || ch >= 0x7F)
            return r->fail(i, "a profile is ASCII text");
    }
    std::string text = line;
    // Lets files with CR LF line ends through; the columns stay right because bytes go from the
    // end alone.
    while (!text.empty() && text.back() == '\r')
        text.pop_back();
    cursor c{text};
    c.skip_blanks();
    if (c.done() || text[c.at] == '#') return true;
    size_t at = c.at;
    std::string name = c.word();
    if (name.empty()) return r->fail(at, "a setting or a measurement's name expected");
    bool ok = true;
    if (name == "keys" || name == "alarm-form") {
        // word() stops at the first character outside a name, so "keys=1" arrives here at '=' and
        // is refused, as is a bare "keys".
        if (c.done() || !blank(text[c.at])) return r->fail(c.at, name + " needs a value");
        c.skip_blanks();
        ok = name == "keys" ? setting_keys(r, &c, at) : setting_alarm_form(r, &c, at);
    } else {
        ok = limit_line(r, &c, name, at);
    }
    if (!ok) return false;
    c.skip_blanks();
    // A comment may follow a setting, but after a blank: token() runs to the next blank and would
    // take an attached '#' into the value.
    if (!c.done() && text[c.at] != '#') return r->fail(c.at, "more on the line than one setting");
    return true;
}

// Every limit must be on a figure one of the keys' tests prints.
static bool limits_measured(profile_reader *r)
{
    // Needs all lines read first, because keys and alarm-form may stand below the limits that
    // depend on them. One test of one key is enough for a limit. limit_line has already looked up
    // each name, so find_measure finds it again.
    for (const limit &l : r->o->profile.limits) {
        const measure_row *m = find_measure(l.name);
        bool measured = false;
        for (char key : r->o->keys) {
            const key_plan *plan = plan_for_key(key);
            for (int i = 0; i < plan->count; ++i)
                measured = measured || measured_by(*m, plan->parts[i], r->o->alarm);
        }
        if (!measured) {
            // The reader is past the last line by now; the limit's own line is put back so that
            // the fault points at it.
            r->line_no = l.line;
            return r->fail(0, "no test of the keys " + r->o->keys + " measures " + l.name);
        }
    }
    return true;
}

// Stops at the first fault, and settings read before it stay in *o, so after a failure the options
// are not to be used. Limits from an earlier parse are dropped at the start.
std::string parse_profile(const std::string &name, const std::string &text, station_options *o)
{
    profile_reader r{name, o, 0, false, false, {}};
    o->profile.limits.clear();
    size_t b = 0;
    // A final newline adds no empty line: for "a\nb\n" b goes 0, 2, 4 and the loop ends at the
    // size. A last line without a newline is still read.
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        ++r.line_no;
        if (!profile_line(&r, text.substr(b, e - b))) return r.fault;
        b = e + 1;
    }
    if (!limits_measured(&r)) return r.fault;
    // Taken over the text as given, comments and carriage returns included, so any edit changes
    // the checksum.
    o->profile.sha256 = sha256_hex(text);
    return "";
}

std::string load_profile(const char *path, station_options *o)
{
    std::string where = std::string(path) + ":0:0: ";
    // Non-blocking, so that opening a FIFO nobody writes to cannot hang the station.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return where + strerror(errno);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The size is tested after each read, so memory stays bounded: text can pass the maximum by
    // less than one buffer, which is enough to show the file is too large. A file of exactly 65536
    // bytes is accepted.
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() <= PROFILE_MAX_BYTES)
        text.append(buf, static_cast<size_t>(n));
    // Saved before close, which may change errno.
    int err = errno;
    close(fd);
    if (n < 0) return where + strerror(err);
    if (text.size() > PROFILE_MAX_BYTES)
        return where + "larger than " + std::to_string(PROFILE_MAX_BYTES) + " bytes";
    o->profile.path = path;
    return parse_profile(path, text, o);
}
