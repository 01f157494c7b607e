// Writes the station's table of tests (docs/station.md: keys, bounds, what a pass consists of)
// from the table pt and the station share, or checks that it is current.
//   station-bounds                  the section's text on standard output
//   station-bounds --check FILE     exit 1 when the file's section differs
//   station-bounds --write FILE     replace the file's section
#include <cstdio>
#include <cstring>
#include <string>

#include "doc_section.h"
#include "judge.h"
#include "measure.h"

namespace
{

// Builds two Markdown tables from the tables the station itself uses: one row per test with its
// key, bound and the lines that make a pass, then one row per measurement. Program texts are
// looked up by index in pt_text and converted from GBK to UTF-8 before they enter a cell. The
// joined string goes to doc_section_main, which prints it, checks it against the document or
// writes it there.
const char kBegin[] = "<!-- section:station-tests -->\n";
const char kEnd[] = "<!-- /section:station-tests -->";

std::string utf8(const char *gbk)
{
    // The conversion reports a size through its second argument, which is not needed here.
    size_t ignored = 0;
    return gbk_to_utf8(gbk, &ignored);
}

// Apply this after the conversion to UTF-8. There a bar byte can be nothing but a bar, whereas in
// GBK the same byte may be the second half of a character, and a backslash would split it.
std::string cell(const std::string &text)
{
    std::string s;
    for (char c : text) {
        if (c == '|') s += '\\';
        s += c;
    }
    return s;
}

std::string needs_text(need_list needs)
{
    std::string s;
    for (const need &n : needs) {
        if (!s.empty()) s += "; ";
        std::string line = "`" + cell(utf8(text_line(pt_text[n.text]).c_str())) + "`";
        // For this text val_a is the number of marks in the line, so it is put in front and left
        // out of the value note below.
        if (n.text == TXT_SD_MARK)
            s += "a line of " + std::to_string(n.val_a) + " " + line;
        else
            s += (n.count > 1 ? std::to_string(n.count) + " × " : "") + line;
        // A cap_a of zero or more means a value is expected, and cap_b adds a second one. With
        // val_a 5 and val_b 7 this gives "(value 5)" when cap_b is negative, else "(values 5, 7)".
        if (n.cap_a >= 0 && n.text != TXT_SD_MARK)
            s += n.cap_b >= 0
                     ? " (values " + std::to_string(n.val_a) + ", " + std::to_string(n.val_b) + ")"
                     : " (value " + std::to_string(n.val_a) + ")";
    }
    return s.empty() ? "-" : s;
}

const char *from_text(measure_from f)
{
    switch (f) {
    case measure_from::value: return "the number in";
    case measure_from::lines: return "lines of";
    case measure_from::failures: return "failure lines";
    // The three clock sources share one phrase; the row's last column has to tell them apart.
    case measure_from::rtc_first:
    case measure_from::rtc_last:
    case measure_from::rtc_advanced: return "readings";
    case measure_from::hand_over: return "the hand-over commands' output";
    }
    return "";
}

// The table of measurements: names, units, the test and the line each is read from.
std::string measurements()
{
    // The leading empty line ends the table of tests, after which this text is appended.
    std::string s =
        "\nThe measurements (`ptstation/record/measure.cpp`), the names a profile's limits use; key 0\n"
        "measures as the keys of its tests do:\n"
        "\n| Name | Unit | Test | Read from | What |\n|---|---|---|---|---|\n";
    for (const measure_row &m : measure_table) {
        std::string from = from_text(m.from);
        // cap counts from zero, so cap 1 is shown as "number 2 in", while cap 0 keeps "the number
        // in".
        if (m.from == measure_from::value && m.cap > 0)
            from = "number " + std::to_string(m.cap + 1) + " in";
        // TEXT_COUNT stands for no text and must not be used as an index into pt_text. The same
        // holds for total below.
        if (m.text != TEXT_COUNT)
            from += " `" + cell(utf8(text_line(pt_text[m.text]).c_str())) + "`";
        if (m.pair >= 0) from += " of pair " + std::to_string(m.pair);
        if (m.total != TEXT_COUNT)
            from += "; pt's own count in `" + cell(utf8(text_line(pt_text[m.total]).c_str())) +
                    "` when it prints one";
        std::string keys = std::string("`") + kind_table[m.kind].key + "`";
        // A second key is added when the measurement also belongs to another test; also equal to
        // kind means there is none. The key is a single character, hence the one-character string.
        if (m.also != m.kind) keys += ", `" + std::string(1, kind_table[m.also].key) + "`";
        s += std::string("| `") + m.name + "` | " + (*m.unit ? m.unit : "-") + " | " + keys +
             " | " + from + " | " + m.what + " |\n";
    }
    return s;
}

std::string reference()
{
    std::string s =
        "Generated from `pt/menu.def` (keys, tests, counts, bounds) and the judge's rows\n"
        "(`ptstation/judge/judge.cpp`) by `tools/update-station-bounds`; the test\n"
        "`station_bounds_current` fails when this table and those differ. The bound is in\n"
        "seconds, times `--bound-scale`; a pass is exactly these lines in this order (empty\n"
        "lines and the kernel's aside).\n"
        "\n"
        "| Key | Test | Class | Bound | A pass |\n"
        "|---|---|---|---|---|\n";
    const key_plan *all = plan_for_key('0');
    std::string parts;
    // Key 0 runs other tests, so its row lists their keys from the plan, such as "1, 2, 3", in
    // place of a bound and lines of its own.
    for (int i = 0; i < all->count; ++i)
        parts += std::string(parts.empty() ? "" : ", ") + kind_table[all->parts[i]].key;
    s += "| `0` | " + utf8(pt_text[TXT_MENU_ALL]) + " | - | each its own | the tests of keys " +
         parts + ", each judged alone |\n";
    for (const kind_info &k : kind_table) {
        std::string pass = needs_text(k.judge->needs);
        // The trigger form is described for tests that have rows for it; an empty list would
        // otherwise add a bare dash.
        if (k.judge->trigger_needs.count > 0)
            pass +=
                "; trigger form (`--alarm-form trigger`): " + needs_text(k.judge->trigger_needs) +
                ", no sooner than " + std::to_string(ALARM_PULSES) + " s after the key";
        s += std::string("| `") + k.key + "` | " + utf8(pt_text[k.menu]) + " | `pt." + k.id +
             "` | " + std::to_string(k.bound_s) + " | " + pass + " |\n";
    }
    return s + measurements();
}

} // namespace

int main(int argc, char **argv)
{
    // The begin marker includes its line end and the end marker does not, so the generated text
    // must finish with a line end to keep the end marker on its own line.
    static const doc_section section = {
        kBegin, kEnd, "station-tests",
        "the station's table of tests differs from pt/menu.def and the judge",
        "tools/update-station-bounds"};
    return doc_section_main(argc, argv, section, reference());
}
