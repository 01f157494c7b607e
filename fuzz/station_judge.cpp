// The station's judge over any bytes pt may print for one key (the first byte picks it),
// against a grammar of passing runs written here apart from the judge's tables: the judge
// passes only what the grammar calls a passing run, and passes every run the grammar's strict
// form (no hand-over output but the client's own reply) allows.
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "judge.h"

namespace
{

const char KEYS[] = {'0', '1', '3', '4', 'd'};

struct read_line {
    std::string bytes;
    bool cut;
};

// As the station reads: a line ends at \n, its trailing \r dropped; cut at LINE_MAX_BYTES and
// the rest of it dropped.
std::vector<read_line> split(const std::string &in)
{
    std::vector<read_line> out;
    std::string cur;
    bool cutting = false;
    for (char c : in) {
        if (c == '\n') {
            if (!cutting) {
                while (!cur.empty() && cur.back() == '\r')
                    cur.pop_back();
                out.push_back({cur, false});
            }
            cur.clear();
            cutting = false;
        } else if (!cutting) {
            cur += c;
            if (cur.size() >= LINE_MAX_BYTES) {
                out.push_back({cur, true});
                cur.clear();
                cutting = true;
            }
        }
    }
    // The prompt's own line end ends the last line.
    if (!cutting && !cur.empty()) out.push_back({cur, false});
    return out;
}

bool judge_passes(char key, const std::vector<read_line> &lines)
{
    const key_plan *plan = plan_for_key(key);
    part_state states[PLAN_MAX];
    part_state *parts[PLAN_MAX];
    for (int i = 0; i < PLAN_MAX; ++i)
        parts[i] = &states[i];
    plan_run run;
    plan_begin(&run, plan, parts, 0, alarm_form::loop);
    double t = 0;
    for (const read_line &l : lines) {
        if (l.cut)
            plan_long_line(&run, l.bytes, t += 1);
        else
            plan_line(&run, l.bytes, t += 1);
    }
    plan_prompt(&run, t + 1);
    for (int i = 0; i < plan->count; ++i)
        if (states[i].result != outcome::pass) return false;
    return true;
}

// ---- The grammar of passing runs, in UTF-8.

bool to_utf8(const std::string &gbk, std::string *out)
{
    static iconv_t cd = iconv_open("UTF-8", "GBK");
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = gbk;
    char buf[LINE_MAX_BYTES * 4];
    char *ip = in.data(), *op = buf;
    size_t il = in.size(), ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
    out->assign(buf, static_cast<size_t>(op - buf));
    for (unsigned char c : *out)
        if (c < 0x20 && c != '\t') return false;
    return true;
}

// Patterns: fixed text with classes in braces. {date}: a date and time as the RTC prints it;
// {size}: a number with two decimals; {name}: a device name ({devname} in the strict form: a
// /dev path); {digits}; {ascii}: printable ASCII, possibly none; {any}: anything.
bool match(const char *p, const char *s, const char *end);

bool digits_at(const char *&s, const char *end, int n)
{
    for (int i = 0; i < n; ++i, ++s)
        if (s >= end || *s < '0' || *s > '9') return false;
    return true;
}

int two(const char *s)
{
    return (s[0] - '0') * 10 + (s[1] - '0');
}

bool date_at(const char *&s, const char *end)
{
    const char *b = s;
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    if (end - s < 19) return false;
    for (int i = 0; i < 19; ++i)
        if (shape[i] == 'd' ? (b[i] < '0' || b[i] > '9') : b[i] != shape[i]) return false;
    int year = two(b) * 100 + two(b + 2), mon = two(b + 5), day = two(b + 8), h = two(b + 11),
        m = two(b + 14), sec = two(b + 17);
    s += 19;
    return year >= 1900 && mon >= 1 && mon <= 12 && day >= 1 && day <= 31 && h <= 23 && m <= 59 &&
           sec <= 60;
}

// -?(0|[1-9][0-9]*)\.[0-9][0-9]
bool size_at(const char *&s, const char *end)
{
    if (s < end && *s == '-') ++s;
    if (s == end || *s < '0' || *s > '9') return false;
    if (*s++ != '0')
        while (s < end && *s >= '0' && *s <= '9')
            ++s;
    return s < end && *s++ == '.' && digits_at(s, end, 2);
}

// A class of any length: each length tried, the rest of the pattern after it.
bool span(const char *p, const char *s, const char *end, bool (*ok)(unsigned char), size_t min)
{
    for (const char *t = s;; ++t) {
        if (static_cast<size_t>(t - s) >= min && match(p, t, end)) return true;
        if (t == end || !ok(static_cast<unsigned char>(*t))) return false;
    }
}

bool match(const char *p, const char *s, const char *end)
{
    while (*p != '\0') {
        if (*p != '{') {
            if (s == end || *s != *p) return false;
            ++p, ++s;
            continue;
        }
        const char *close = strchr(p, '}');
        std::string cls(p + 1, close);
        p = close + 1;
        if (cls == "date") {
            if (!date_at(s, end)) return false;
        } else if (cls == "size") {
            if (!size_at(s, end)) return false;
        } else if (cls == "digits") {
            return span(
                p, s, end, [](unsigned char c) { return c >= '0' && c <= '9'; }, 1);
        } else if (cls == "name") {
            return span(
                p, s, end, [](unsigned char c) { return c > 0x20 && c < 0x7F; }, 1);
        } else if (cls == "ascii") {
            return span(
                p, s, end, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); }, 0);
        } else if (cls == "lower") {
            return span(
                p, s, end,
                [](unsigned char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           strchr(" :._-", c) != nullptr;
                },
                0);
        } else if (cls == "any") {
            return true;
        }
    }
    return s == end;
}

bool full(const std::string &s, const std::string &pattern)
{
    return match(pattern.c_str(), s.data(), s.data() + s.size());
}

std::string name(bool strict)
{
    return strict ? "/dev/mmc0{digits}" : "{name}";
}

enum class item_kind { line, hand_over, first_after_hand_over };
struct item {
    item_kind kind;
    std::string pattern;
    int count = 1;
};

std::vector<item> alarm()
{
    return {{item_kind::line, "报警输入1,报警输出1测试成功.", 5},
            {item_kind::line, "================报警输入1,报警输出1测试结束================"},
            {item_kind::line, "!!!报警输入1,报警输出1测试全部成功!!!"}};
}

std::vector<item> rs485()
{
    return {{item_kind::hand_over, ""},
            {item_kind::first_after_hand_over, "485设备打开成功."},
            {item_kind::line, "==============485测试开始=============="},
            {item_kind::line, "RS485发送成功....", 5},
            {item_kind::line, "==============485测试完毕=============="},
            {item_kind::line, "测试总计:错误次数0"},
            {item_kind::line, "!!!485测试全部成功!!!"},
            {item_kind::hand_over, ""}};
}

std::vector<item> rtc()
{
    return {{item_kind::line, "############RTC测试开始##############"},
            {item_kind::line, "{date}", 6},
            {item_kind::line, "rtc测试成功"}};
}

std::vector<item> sd(bool strict)
{
    return {{item_kind::line, "SD[" + name(strict) + "]测试开始."},
            {item_kind::line, "磁盘分区大小:{size}(G)"},
            {item_kind::line, "磁盘剩余空间:{size}(G)"},
            {item_kind::line, "##########"},
            {item_kind::line, "磁盘写入速度:{size}(M/S)"},
            {item_kind::line, "##########"},
            {item_kind::line, "磁盘读取速度:{size}(M/S)"},
            {item_kind::line, "SD盘完成10(M)读写数据测试,错误数据0(8bit)"},
            {item_kind::line, "SD[" + name(strict) + "]测试完毕."}};
}

std::vector<item> grammar(char key, bool strict)
{
    std::vector<item> g;
    auto add = [&g](const std::vector<item> &part) { g.insert(g.end(), part.begin(), part.end()); };
    if (key == '0' || key == '1') add(alarm());
    if (key == '0' || key == '3') add(rs485());
    if (key == '0' || key == '4') add(rtc());
    if (key == '0' || key == 'd') add(sd(strict));
    return g;
}

// strict: the hand-over output is the client's reply alone, the kernel's lines plain.
bool grammar_passes(char key, const std::vector<read_line> &raw, bool strict)
{
    const std::string hand_over = strict ? "connect failre errno={digits}" : "{ascii}";
    const std::string stamp = "[{digits}.{digits}]";
    std::vector<std::string> lines;
    for (const read_line &l : raw) {
        if (l.cut) return false;
        if (l.bytes.empty()) continue;
        std::string b = l.bytes;
        // "[", blanks, seconds: the blanks taken out.
        size_t spaces = b.size() > 1 && b[0] == '[' ? b.find_first_not_of(' ', 1) : 0;
        std::string unspaced =
            spaces != std::string::npos && spaces > 1 ? "[" + b.substr(spaces) : b;
        bool stamped =
            full(unspaced, stamp + "{any}") && unspaced.find(']') == unspaced.find('.') + 7;
        if (stamped && (!strict || full(unspaced, stamp + " {lower}"))) continue;
        std::string u;
        if (!to_utf8(l.bytes, &u)) return false;
        lines.push_back(u);
    }
    size_t at = 0;
    for (const item &it : grammar(key, strict)) {
        if (it.kind == item_kind::hand_over) {
            while (at < lines.size() && full(lines[at], hand_over))
                ++at;
            continue;
        }
        for (int n = 0; n < it.count; ++n, ++at) {
            if (at >= lines.size()) return false;
            bool ok = full(lines[at], it.pattern);
            // The release command's reply without its line end before the first line.
            if (!ok && it.kind == item_kind::first_after_hand_over)
                ok = full(lines[at], hand_over + it.pattern);
            if (!ok) return false;
        }
    }
    return at == lines.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    char key = KEYS[data[0] % sizeof KEYS];
    std::string out(reinterpret_cast<const char *>(data + 1), size - 1);
    // pt's prompt ends the key's output: inputs holding it are another dialogue.
    if (out.find(text_line(pt_text[TXT_PROMPT])) != std::string::npos) return 0;
    std::vector<read_line> lines = split(out);
    bool judged = judge_passes(key, lines);
    if (judged && !grammar_passes(key, lines, false))
        fuzz::fail("key %c: the station passed what is no passing run", key);
    if (!judged && grammar_passes(key, lines, true))
        fuzz::fail("key %c: the station did not pass a passing run", key);
    return 0;
}
