// The station's judge over any bytes pt may print for one key (the first byte picks it),
// against a grammar of passing runs written here apart from the judge's tables: the judge
// passes only what the grammar calls a passing run, and passes every run the grammar's strict
// form (no hand-over output but the client's own reply) allows.
#include <iconv.h>
#include <map>
#include <regex>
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
        if (states[i].result != O_PASS) return false;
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

const std::string DATE = "(19|[2-9][0-9])[0-9]{2}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01]) "
                         "([01][0-9]|2[0-3]):[0-5][0-9]:([0-5][0-9]|60)";
const std::string SIZE = "-?(0|[1-9][0-9]*)\\.[0-9]{2}";
// A device name: pt's own in the strict form.
std::string name(bool strict)
{
    return strict ? "/dev/[a-z0-9]+" : "[!-~]+";
}

enum class item_kind { line, hand_over, first_after_hand_over };
struct item {
    item_kind kind;
    std::string re;
    int count = 1;
};

std::vector<item> alarm()
{
    return {{item_kind::line, "报警输入1,报警输出1测试成功\\.", 5},
            {item_kind::line, "================报警输入1,报警输出1测试结束================"},
            {item_kind::line, "!!!报警输入1,报警输出1测试全部成功!!!"}};
}

std::vector<item> rs485()
{
    return {{item_kind::hand_over, ""},
            {item_kind::first_after_hand_over, "485设备打开成功\\."},
            {item_kind::line, "==============485测试开始=============="},
            {item_kind::line, "RS485发送成功\\.\\.\\.\\.", 5},
            {item_kind::line, "==============485测试完毕=============="},
            {item_kind::line, "测试总计:错误次数0"},
            {item_kind::line, "!!!485测试全部成功!!!"},
            {item_kind::hand_over, ""}};
}

std::vector<item> rtc()
{
    return {{item_kind::line, "############RTC测试开始##############"},
            {item_kind::line, DATE, 6},
            {item_kind::line, "rtc测试成功"}};
}

std::vector<item> sd(bool strict)
{
    return {{item_kind::line, "SD\\[" + name(strict) + "\\]测试开始\\."},
            {item_kind::line, "磁盘分区大小:" + SIZE + "\\(G\\)"},
            {item_kind::line, "磁盘剩余空间:" + SIZE + "\\(G\\)"},
            {item_kind::line, "#{10}"},
            {item_kind::line, "磁盘写入速度:" + SIZE + "\\(M/S\\)"},
            {item_kind::line, "#{10}"},
            {item_kind::line, "磁盘读取速度:" + SIZE + "\\(M/S\\)"},
            {item_kind::line, "SD盘完成10\\(M\\)读写数据测试,错误数据0\\(8bit\\)"},
            {item_kind::line, "SD\\[" + name(strict) + "\\]测试完毕\\."}};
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

bool full(const std::string &s, const std::string &re)
{
    static std::map<std::string, std::regex> made;
    auto it = made.find(re);
    if (it == made.end()) it = made.emplace(re, std::regex(re)).first;
    return std::regex_match(s, it->second);
}

// strict: the hand-over output is the client's reply alone.
bool grammar_passes(char key, const std::vector<read_line> &raw, bool strict)
{
    const std::string hand_over = strict ? "(connect failre errno=[0-9]+)?" : "[\t -~]*";
    // Printk's lines (in the strict form a plain message only) and empty lines stand anywhere.
    const std::string kernel =
        strict ? "\\[ *[0-9]+\\.[0-9]{6}\\] [a-z0-9 :._-]*" : "\\[ *[0-9]+\\.[0-9]{6}\\][\\s\\S]*";
    std::vector<std::string> lines;
    for (const read_line &l : raw) {
        if (l.cut) return false;
        if (l.bytes.empty()) continue;
        if (full(l.bytes, kernel)) continue;
        std::string u;
        if (!to_utf8(l.bytes, &u)) return false;
        lines.push_back(u);
    }
    size_t at = 0;
    for (const item &it : grammar(key, strict)) {
        if (it.kind == item_kind::hand_over) {
            // Hand-over lines are ASCII; pt's own lines here are not.
            while (at < lines.size() && full(lines[at], hand_over) && !lines[at].empty())
                ++at;
            continue;
        }
        for (int n = 0; n < it.count; ++n, ++at) {
            if (at >= lines.size()) return false;
            std::string re = it.re;
            if (it.kind == item_kind::first_after_hand_over) re = hand_over + re;
            if (!full(lines[at], re)) return false;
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
