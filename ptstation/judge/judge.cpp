// The judge: each of pt's tests as a row of rules over pt's own texts, with the lines a pass
// consists of; every line from a key's echo to the prompt goes to the running test.
#include "judge.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

using enum rule_role;
using enum rule_flag;

// The length comes from the array's type, so a rule or need can be added to a table without a
// count to update elsewhere.
template <typename T, int N> constexpr span_of<T> list(const T (&a)[N])
{
    return {a, N};
}

// Lines of the alarm test, for both pairs and both forms.
static constexpr rule ALARM_SHARED[] = {
    {TXT_ALARM_CYCLE_PASS, step, loop_form},
    {TXT_ALARM_END, step, loop_form},
    {TXT_ALARM_VALUE_WRONG, fail_line, loop_form},
    {TXT_ALARM_TRIGGER_SET_FAILED, fail_line},
    {TXT_ALARM_TRIGGER_READ_FAILED, fail_line},
    {TXT_ALARM_SET_FAILED, fail_line, none, -1, TXT_ALARM_STATE_TRIGGERED,
     TXT_ALARM_STATE_RELEASED},
    {TXT_ALARM_READ_FAILED, fail_line, none, -1, TXT_ALARM_STATE_TRIGGERED,
     TXT_ALARM_STATE_RELEASED},
    {TXT_ALARM_DIR_IN_FAILED, fail_line},
    {TXT_ALARM_DIR_OUT_FAILED, fail_line},
};

// For one pair the all-pass text is the verdict and ends the test. Each of these lines closes the
// part, so what follows can only be the next test's or out of place.
static constexpr rule ALARM1_OWN[] = {
    {TXT_ALARM_ALL_PASS, pass, ends},     {TXT_ALARM_TOTALS, fail, ends | loop_form},
    {TXT_ALARM_TRIGGER_FAIL, fail, ends}, {TXT_ALARM_PAIR1_FAILED, fail, ends},
    {TXT_IOCTL_FAILED, fail, ends},       {TXT_PEXIO_OPEN_PERROR, fail, ends | prefix},
};

// Here the all-pass text is a mere step, since a pass prints it once for each pair. Failures do
// not end the test either, because lines of the other pair may follow. That leaves the failed open
// as the one line that closes this part; otherwise the next test's first line or the prompt ends
// it.
static constexpr rule ALARM2_OWN[] = {
    {TXT_ALARM_ALL_PASS, step},
    {TXT_ALARM_TOTALS, fail, loop_form},
    {TXT_ALARM_PAIR1_FAILED, fail},
    {TXT_ALARM_PAIR2_FAILED, fail},
    {TXT_PEXIO_OPEN_PERROR, fail, ends | prefix},
};

// Both possible first lines carry the starts flag, the failure too, since later_start recognises
// this test by that flag. The totals line is a failure when capture 0 is not 0 and then also
// closes the test; with 0 the test stays open for the all-pass line.
static constexpr rule RS485_RULES[] = {
    {TXT_RS485_OPENED, step, starts},
    {TXT_RS485_MISSING, fail, starts | ends},
    {TXT_RS485_BEGIN, step},
    {TXT_RS485_SENT, step},
    {TXT_RS485_SEND_FAILED, fail_line},
    {TXT_RS485_END, step},
    {TXT_RS485_TOTALS, zero, ends_nonzero, 0},
    {TXT_RS485_ALL_PASS, pass, ends},
};

// The date flag makes take_rule check the six numbers of a reading, so a reading with a month of
// 13 is set aside as unknown and does not count towards the pass.
static constexpr rule RTC_RULES[] = {
    {TXT_RTC_BEGIN, step, starts}, {TXT_RTC_OPEN_FAILED, fail, ends},
    {TXT_RTC_READING, step, date}, {TXT_RTC_READ_FAILED, fail, ends},
    {TXT_RTC_PASS, pass, ends},    {TXT_RTC_FAIL, fail, ends},
};

// The IR-cut tests print no verdict: the driver's refusals are the only failures there are.
static constexpr rule ICR_RULES[] = {
    {TXT_ICR_LEFT_BEGIN, step},
    {TXT_ICR_RIGHT_BEGIN, step},
    {TXT_ICR_LEFT_DONE, step},
    {TXT_ICR_RIGHT_DONE, step},
    {TXT_ICR_DAY_FAILED, fail_line},
    {TXT_ICR_NIGHT_FAILED, fail_line},
    {TXT_ICR_DAY_STEPS_FAILED, fail_line},
    {TXT_PEXIO_OPEN_PERROR, fail_line, prefix},
};

// No rule here has the ends flag, so the part stays open until a later test starts or the prompt
// returns. The two words of a rule limit what its %s may be; any other word leaves the line
// without a rule.
static constexpr rule FRONT_RULES[] = {
    {TXT_FRONT_BEGIN, step},
    {TXT_FRONT_DIR_FAILED, fail},
    {TXT_FRONT_SET_FAILED, fail_line, none, -1, TXT_FRONT_LEVEL_HIGH, TXT_FRONT_LEVEL_LOW},
    {TXT_FRONT_READ_FAILED, fail_line},
    {TXT_FRONT_MATCH, step},
    {TXT_FRONT_WRONG, fail_line, none, -1, TXT_FRONT_LEVEL_HIGH, TXT_FRONT_LEVEL_LOW},
    {TXT_FRONT_END, step},
    {TXT_PINS_ALL_PASS, pass},
    {TXT_FRONT_TOTALS, fail},
    {TXT_PEXIO_OPEN_PERROR, fail, prefix},
};

// find_rule takes the first rule that fits, so the order in this table decides between texts that
// overlap.
static constexpr rule RESTORE_RULES[] = {
    {TXT_RESTORE_BEGIN, step},
    // Before the read-failure line, which is the tail of this one.
    {TXT_RESTORE_DIR_FAILED, fail},
    {TXT_RESTORE_READ, step},
    {TXT_RESTORE_READ_FAILED, fail_line},
    {TXT_RESTORE_END, step},
    {TXT_PINS_ALL_PASS, pass},
    {TXT_RESTORE_TOTALS, fail},
    {TXT_PEXIO_OPEN_PERROR, fail, prefix},
};

// The summary is judged by capture 1, which must be 0, while SD_NEEDS also checks its capture 0.
// Three different lines can come first, and each carries the starts flag so that the move to this
// test works on a failure as well.
static constexpr rule SD_RULES[] = {
    {TXT_SD_BEGIN, step, starts},
    {TXT_SD_NO_NODE, fail, starts | ends},
    {TXT_PEXIO_OPEN_FAILED, fail, starts | ends},
    {TXT_IOCTL_FAILED, fail, ends},
    {TXT_SD_NO_NAME, fail_line},
    {TXT_SD_MOUNT_FAILED, fail_line},
    {TXT_SD_STATFS_FAILED, fail_line},
    {TXT_SD_TOTAL, info},
    {TXT_SD_FREE, info},
    {TXT_SD_LOW_SPACE, fail_line},
    {TXT_SD_CREATE_FAILED, fail_line},
    {TXT_SD_NO_MEMORY, fail_line},
    {TXT_SD_MARK, step, marks},
    {TXT_SD_WRITE_SPEED, info},
    {TXT_SD_READ_SPEED, info},
    {TXT_SD_SUMMARY, zero, none, 1},
    {TXT_SD_DONE, step, ends},
};

// Info lines become hits like any others, so INFO_NEEDS has to list each one that a pass prints.
static constexpr rule INFO_RULES[] = {
    {TXT_PEXIO_OPEN_FAILED, fail}, {TXT_IOCTL_FAILED, fail}, {TXT_INFO_BAD_TYPE, fail_line},
    {TXT_INFO_TYPE, info},         {TXT_INFO_IR, info},      {TXT_INFO_LENS, info},
    {TXT_INFO_WIFI, info},         {TXT_INFO_AUDIO, info},   {TXT_INFO_LOCAL, info},
};

// The driver interface's own failure lines, which any test may print before its own line.
static constexpr rule GENERIC_RULES[] = {
    {TXT_GPIO_NULL, fail_line},           {TXT_GPIO_SET_FAILED, fail_line},
    {TXT_GPIO_GET_FAILED, fail_line},     {TXT_GPIO_DIR_IN_FAILED, fail_line},
    {TXT_GPIO_DIR_OUT_FAILED, fail_line},
};
// Tried last by find_rule, after a test's own and shared rules, so a test can give the same line a
// role of its own.
const rule_list generic_rules = list(GENERIC_RULES);

// What a pass consists of, line by line; the counts are pt's own (menu.def).
static constexpr need ALARM1_LOOP_NEEDS[] = {{TXT_ALARM_CYCLE_PASS, ALARM_CYCLES, 0, 1, 1, 1},
                                             {TXT_ALARM_END, 1, 0, 1, 1, 1},
                                             {TXT_ALARM_ALL_PASS, 1, 0, 1, 1, 1}};
// The trigger form has just its verdict to show, so part_passed also checks how long after the key
// that verdict came.
static constexpr need ALARM1_TRIGGER_NEEDS[] = {{TXT_ALARM_ALL_PASS, 1, 0, 1, 1, 1}};
// The numbers after the count are two conditions, each a capture and its value. The first three
// rows want 1 in captures 0 and 1, the last three want 2, so the lines of pair 1 repeated do not
// pass for pair 2.
static constexpr need ALARM2_NEEDS[] = {{TXT_ALARM_CYCLE_PASS, ALARM_CYCLES, 0, 1, 1, 1},
                                        {TXT_ALARM_END, 1, 0, 1, 1, 1},
                                        {TXT_ALARM_ALL_PASS, 1, 0, 1, 1, 1},
                                        {TXT_ALARM_CYCLE_PASS, ALARM_CYCLES, 0, 2, 1, 2},
                                        {TXT_ALARM_END, 1, 0, 2, 1, 2},
                                        {TXT_ALARM_ALL_PASS, 1, 0, 2, 1, 2}};
// The totals line must hold 0 in capture 0. The same line with another number is already a failure
// by its rule.
static constexpr need RS485_NEEDS[] = {{TXT_RS485_OPENED, 1},         {TXT_RS485_BEGIN, 1},
                                       {TXT_RS485_SENT, RS485_SENDS}, {TXT_RS485_END, 1},
                                       {TXT_RS485_TOTALS, 1, 0, 0},   {TXT_RS485_ALL_PASS, 1}};
static constexpr need RTC_NEEDS[] = {
    {TXT_RTC_BEGIN, 1}, {TXT_RTC_READING, RTC_READINGS}, {TXT_RTC_PASS, 1}};
// The bullet tests need the begin lines alone. ICR_RULES is shared by all six tests, so a done
// line here still becomes a hit, and being one more than the needs list, it prevents the pass.
static constexpr need BULLET_BOTH_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1}, {TXT_ICR_RIGHT_BEGIN, 1}};
static constexpr need BULLET_LEFT_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1}};
static constexpr need BULLET_RIGHT_NEEDS[] = {{TXT_ICR_RIGHT_BEGIN, 1}};
// Order counts: the left side must be done before the right begins, since part_passed compares
// hits and needs in step.
static constexpr need DOME_BOTH_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1},
                                           {TXT_ICR_LEFT_DONE, 1},
                                           {TXT_ICR_RIGHT_BEGIN, 1},
                                           {TXT_ICR_RIGHT_DONE, 1}};
static constexpr need DOME_LEFT_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1}, {TXT_ICR_LEFT_DONE, 1}};
static constexpr need DOME_RIGHT_NEEDS[] = {{TXT_ICR_RIGHT_BEGIN, 1}, {TXT_ICR_RIGHT_DONE, 1}};
// Each cycle reads the pin twice, high then low.
static constexpr need FRONT_NEEDS[] = {{TXT_FRONT_BEGIN, 1},
                                       {TXT_FRONT_MATCH, 2 * FRONT_CYCLES},
                                       {TXT_FRONT_END, 1},
                                       {TXT_PINS_ALL_PASS, 1}};
// Read failures between the reads are hits too, but part_judge has settled on a failure before it
// compares anything with this list.
static constexpr need RESTORE_NEEDS[] = {{TXT_RESTORE_BEGIN, 1},
                                         {TXT_RESTORE_READ, RESTORE_READS},
                                         {TXT_RESTORE_END, 1},
                                         {TXT_PINS_ALL_PASS, 1}};
// A line of marks for the chunks written, one for those read.
static constexpr need SD_NEEDS[] = {
    {TXT_SD_BEGIN, 1},       {TXT_SD_TOTAL, 1},
    {TXT_SD_FREE, 1},        {TXT_SD_MARK, 1, 0, SD_TEST_SIZE_MIB},
    {TXT_SD_WRITE_SPEED, 1}, {TXT_SD_MARK, 1, 0, SD_TEST_SIZE_MIB},
    {TXT_SD_READ_SPEED, 1},  {TXT_SD_SUMMARY, 1, 0, SD_TEST_SIZE_MIB, 1, 0},
    {TXT_SD_DONE, 1}};
// The six lines must come in this order, each once. No number is asked of them; their text goes to
// the part's info.
static constexpr need INFO_NEEDS[] = {{TXT_INFO_TYPE, 1}, {TXT_INFO_IR, 1},    {TXT_INFO_LENS, 1},
                                      {TXT_INFO_WIFI, 1}, {TXT_INFO_AUDIO, 1}, {TXT_INFO_LOCAL, 1}};

using enum pt_test;
// The columns are the kind, its own rules, the shared rules, the needs, the needs of the trigger
// form, and whether hand-over commands print around the test. Only ALARM1 has trigger needs, and
// only RS485 has hand-over output. An empty list of trigger needs makes part_passed fall back to
// the normal needs.
static constexpr judge_row JUDGE_ROWS[KIND_COUNT] = {
    {ALARM1, list(ALARM1_OWN), list(ALARM_SHARED), list(ALARM1_LOOP_NEEDS),
     list(ALARM1_TRIGGER_NEEDS), false},
    {ALARM2, list(ALARM2_OWN), list(ALARM_SHARED), list(ALARM2_NEEDS), {}, false},
    {RS485, list(RS485_RULES), {}, list(RS485_NEEDS), {}, true},
    {RTC, list(RTC_RULES), {}, list(RTC_NEEDS), {}, false},
    {ICR_BULLET_BOTH, {}, list(ICR_RULES), list(BULLET_BOTH_NEEDS), {}, false},
    {ICR_BULLET_LEFT, {}, list(ICR_RULES), list(BULLET_LEFT_NEEDS), {}, false},
    {ICR_BULLET_RIGHT, {}, list(ICR_RULES), list(BULLET_RIGHT_NEEDS), {}, false},
    {ICR_DOME_BOTH, {}, list(ICR_RULES), list(DOME_BOTH_NEEDS), {}, false},
    {ICR_DOME_LEFT, {}, list(ICR_RULES), list(DOME_LEFT_NEEDS), {}, false},
    {ICR_DOME_RIGHT, {}, list(ICR_RULES), list(DOME_RIGHT_NEEDS), {}, false},
    {FRONT_RESET, list(FRONT_RULES), {}, list(FRONT_NEEDS), {}, false},
    {RESTORE, list(RESTORE_RULES), {}, list(RESTORE_NEEDS), {}, false},
    {SD, list(SD_RULES), {}, list(SD_NEEDS), {}, false},
    {INFO, list(INFO_RULES), {}, list(INFO_NEEDS), {}, false},
};

// The table below takes the address of the row at each kind's number. A row out of place would
// judge one test by another's rules without any error at run time, so the order is checked while
// compiling.
static constexpr bool rows_in_place()
{
    for (int i = 0; i < KIND_COUNT; ++i)
        if (static_cast<int>(JUDGE_ROWS[i].kind) != i) return false;
    return true;
}
static_assert(rows_in_place(), "each judge row stands at its kind's place");

// Each PT_TEST entry of menu.def becomes one row, so the key, text and time bound have a single
// source. The function column is not used here.
const kind_table_type kind_table = {{
#define PT_TEST(kind, key, text, function, id, bound_s)                                            \
    {kind, key, text, id, bound_s, &JUDGE_ROWS[static_cast<int>(kind)]},
#include "menu.def"
}};

// The tests of key 0 in the order menu.def gives them. That order matters, since later_start looks
// forward from the running test and not back.
static constexpr test_kind KEY0_PARTS[] = {
#define PT_ALL(kind) kind,
#include "menu.def"
};
static_assert(std::size(KEY0_PARTS) <= PLAN_MAX);

// Spreads the array into the plan's parts, as an array cannot be copied by an initialiser. Places
// past the count are filled with zero, which is a valid kind, so readers must stop at the count.
template <size_t... I> static constexpr key_plan key0_plan(std::index_sequence<I...>)
{
    return {'0', static_cast<int>(std::size(KEY0_PARTS)), {KEY0_PARTS[I]...}};
}

static constexpr key_plan KEY_PLANS[] = {
    key0_plan(std::make_index_sequence<std::size(KEY0_PARTS)>()),
#define PT_TEST(kind, key, text, function, id, bound_s) {key, 1, {kind}},
#include "menu.def"
};

// The first match wins, and key 0 stands first. The plan lives as long as the program, so plan_run
// can keep the pointer.
const key_plan *plan_for_key(char key)
{
    for (const key_plan &p : KEY_PLANS)
        if (p.key == key) return &p;
    return nullptr;
}

// The word must match exactly, case included. On false *form keeps its old value; text must not be
// null.
bool parse_alarm_form(const char *text, alarm_form *form)
{
    if (strcmp(text, "loop") == 0) {
        *form = alarm_form::loop;
        return true;
    }
    if (strcmp(text, "trigger") == 0) {
        *form = alarm_form::trigger;
        return true;
    }
    return false;
}

// The one line each text prints, made once.
static const std::string &line_of(text_id t)
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        for (int i = 0; i < TEXT_COUNT; ++i)
            v.push_back(text_line(pt_text[i]));
        return v;
    }();
    return lines[static_cast<size_t>(t)];
}

static const judge_row &row_of(test_kind kind)
{
    return *kind_table[kind].judge;
}

static std::string utf8_of(const std::string &gbk)
{
    size_t ignored = 0;
    return gbk_to_utf8(gbk, &ignored);
}

// A negative cap means no condition. A capture the line does not have is a mismatch, so a need on
// capture 1 fails for a line with one capture.
static bool caps_ok(const hit &h, signed char cap, long value)
{
    return cap < 0 || (cap < h.caps.count && h.caps.value[cap] == value);
}

// If 5 lines are needed and the third does not fit, got is 2 and the text starts with "2 of 5
// lines". The wanted value is added for the first condition alone.
static std::string need_text(const need &n, int got)
{
    char counts[64];
    snprintf(counts, sizeof counts, "%d of %d lines ", got, n.count);
    std::string s = std::string(counts) + "\"" + utf8_of(text_line(pt_text[n.text])) + "\"";
    if (n.cap_a >= 0) s += " with " + std::to_string(n.val_a);
    return s;
}

// The trigger form's verdict comes after its pulse train at the earliest.
static constexpr double TRIGGER_VERDICT_MIN_S = ALARM_PULSES * 1.0;

// Walks the hits and the needs in step: each need takes count hits in a row, and no hit may be
// skipped or left over. It does not look at failures, unknown lines or noise, which part_judge
// rules out first. missing may be null and is set on most refusals, not on a pass.
bool part_passed(const part_state &p, std::string *missing)
{
    const judge_row &row = row_of(p.kind);
    // A test without trigger needs is judged by its normal list even on a trigger-form board, as
    // ALARM2 is.
    bool trigger = p.form == alarm_form::trigger && row.trigger_needs.count > 0;
    need_list needs = trigger ? row.trigger_needs : row.needs;
    std::string why;
    size_t h = 0;
    for (const need &n : needs) {
        for (int got = 0; got < n.count; ++got, ++h) {
            if (h < p.hits.size() && p.hits[h].text == n.text &&
                caps_ok(p.hits[h], n.cap_a, n.val_a) && caps_ok(p.hits[h], n.cap_b, n.val_b))
                continue;
            if (missing != nullptr) *missing = need_text(n, got);
            return false;
        }
    }
    // A verdict printed twice, say, meets every need and still leaves a hit over, so the order of
    // events was not that of a pass.
    if (h < p.hits.size()) {
        if (missing != nullptr)
            *missing = "a line more than a pass has: \"" +
                       utf8_of(text_line(pt_text[p.hits[h].text])) + "\"";
        return false;
    }
    // By now the hits equal the needs, so the last one is the verdict. One that comes earlier than
    // the pulses can take cannot belong to a finished run.
    if (trigger && !p.hits.empty() && p.hits.back().t - p.t_start < TRIGGER_VERDICT_MIN_S) {
        if (missing != nullptr) {
            char b[160];
            snprintf(b, sizeof b,
                     "the trigger form's verdict %.1f s after the key, sooner than its %d "
                     "pulses of 1 s allow",
                     p.hits.back().t - p.t_start, ALARM_PULSES);
            *missing = b;
        }
        return false;
    }
    // A kind without needs would get through the loop unchecked, so it is refused here.
    return needs.count > 0;
}

// Replacing the whole state also sets the result back to pending, without which part_judge would
// return at once.
void part_begin(part_state *p, test_kind kind, double now, alarm_form form)
{
    *p = part_state();
    p->kind = kind;
    p->form = form;
    p->started = true;
    p->t_start = now;
}

static bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// A line of nothing but one mark, repeated; *count gets how many.
static bool is_marks(const std::string &line, const std::string &m, long *count)
{
    // The mark may be several bytes long. With a mark of 2 bytes, a line of 6 bytes can be 3 marks
    // and one of 7 is refused, so a cut mark is not counted.
    if (m.empty() || line.empty() || line.size() % m.size() != 0) return false;
    for (size_t i = 0; i < line.size(); i += m.size())
        if (line.compare(i, m.size(), m) != 0) return false;
    *count = static_cast<long>(line.size() / m.size());
    return true;
}

// The first %s of the line is one of the rule's words, when it names any.
static bool words_fit(const rule &r, const std::string &line, const match_caps &caps)
{
    if (r.word1 == TEXT_COUNT) return true;
    for (int i = 0; i < caps.count && i < MATCH_CAPS; ++i) {
        if (!caps.is_text[i]) continue;
        // For a %s, value holds the length in bytes and text_at the start, unlike the numeric
        // captures, where value is the number itself.
        std::string word =
            line.substr(static_cast<size_t>(caps.text_at[i]), static_cast<size_t>(caps.value[i]));
        return word == pt_text[r.word1] || (r.word2 != TEXT_COUNT && word == pt_text[r.word2]);
    }
    return false;
}

// The line is exactly what this rule's text prints.
static bool rule_fits(const rule &r, const std::string &line, match_caps *caps)
{
    *caps = {};
    // The number of marks is stored as capture 0, so a need can ask for it as for a printed
    // number: the SD test wants SD_TEST_SIZE_MIB there.
    if (has(r.flags, marks)) {
        if (!is_marks(line, line_of(r.text), &caps->value[0])) return false;
        caps->count = 1;
        return true;
    }
    // Only the beginning is compared, since perror adds the system's own error text. No captures
    // are set, so a prefix rule cannot have conditions on them.
    if (has(r.flags, prefix)) return starts_with(line, line_of(r.text));
    return match_line(pt_text[r.text], line, caps) && words_fit(r, line, *caps);
}

// The rule of `kind` that `line` is; null for none.
static const rule *find_rule(test_kind kind, const std::string &line, match_caps *caps)
{
    const judge_row &row = row_of(kind);
    // The order is part of the meaning: the test's own rules win over the shared ones, and those
    // over the driver's. On null, caps holds whatever the last attempt left.
    for (rule_list l : {row.own, row.shared, generic_rules})
        for (const rule &r : l)
            if (rule_fits(r, line, caps)) return &r;
    return nullptr;
}

// A line any test of pt prints.
static bool is_pt_line(const std::string &line)
{
    match_caps caps;
    for (const kind_info &k : kind_table)
        if (find_rule(k.kind, line, &caps) != nullptr) return true;
    return false;
}

// For "[   12.345678] usb" the three blanks are skipped, 12 is read, then the dot, then six
// digits, and the bracket follows. Five or seven digits after the dot do not fit.
bool is_kernel_line(const std::string &gbk)
{
    // "[" spaces seconds "." microseconds "]"
    size_t i = 0;
    if (gbk.empty() || gbk[i++] != '[') return false;
    while (i < gbk.size() && gbk[i] == ' ')
        ++i;
    size_t digits = i;
    while (i < gbk.size() && gbk[i] >= '0' && gbk[i] <= '9')
        ++i;
    if (i == digits || i >= gbk.size() || gbk[i++] != '.') return false;
    size_t frac = i;
    while (i < gbk.size() && gbk[i] >= '0' && gbk[i] <= '9')
        ++i;
    return i - frac == 6 && i < gbk.size() && gbk[i] == ']';
}

// Texts that show the board left pt: the kernel's panic and oops reports, boot loaders.
static const char *const FOREIGN_TEXTS[] = {
    "Kernel panic",
    "Oops",
    "Internal error:",
    "Unable to handle kernel",
    "BUG: ",
    "---[ end trace",
    "Rebooting",
    "Restarting system",
    "U-Boot",
    "Hit any key to stop autoboot",
    "Uncompressing Linux",
    "Booting Linux",
    "Starting kernel",
};

// plan_line compares the reason with this text to tell that the board left pt from a banner, a
// menu or a shell prompt, so both must use this constant.
static const char LEFT_PT[] = "the board left pt (kernel or boot loader text)";

static bool contains(const std::string &hay, const std::string &needle)
{
    // An empty needle would be found in any text, so it is refused. The search goes by length and
    // not to a zero byte, so a line with such bytes is searched to its end.
    return !needle.empty() &&
           memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// A shell's prompt ("/ # ", "root@cam:~$"): short, ends with one # or $ (pt's banners end
// with rows of them).
static bool is_shell_prompt(const std::string &line)
{
    // Blanks at the end are ignored. In "/ # " the last other character is the # at 2, with a
    // blank before it, so it is a prompt. "####" fails on the character before, and a lone # is
    // refused.
    size_t e = line.find_last_not_of(' ');
    if (e == std::string::npos || e > 64) return false;
    if (line[e] != '#' && line[e] != '$') return false;
    return e == 0 ? false : line[e - 1] != '#' && line[e - 1] != '$';
}

// The texts may stand anywhere in the line, since the kernel puts its time stamp in front of them.
bool left_pt(const std::string &gbk)
{
    for (const char *t : FOREIGN_TEXTS)
        if (contains(gbk, t)) return true;
    return false;
}

const std::string &prompt_text()
{
    static const std::string p = text_line(pt_text[TXT_PROMPT]);
    return p;
}

std::string foreign_reason(const std::string &gbk)
{
    // Tested first so that a line which also looks like something else still gives LEFT_PT, which
    // plan_line needs to record that the board left.
    if (left_pt(gbk)) return LEFT_PT;
    for (text_id t : {TXT_BANNER_TITLE, TXT_BANNER_RULE, TXT_MENU_TITLE})
        if (contains(gbk, line_of(t))) return "pt's banner or menu again";
    match_caps caps;
    if (match_line(pt_text[TXT_BANNER_BUILD], gbk, &caps)) return "pt's banner or menu again";
    // A menu row, "\t[k] text".
    if (gbk.size() >= 5 && gbk[0] == '\t' && gbk[1] == '[' && gbk[3] == ']' && gbk[4] == ' ')
        return "pt's banner or menu again";
    if (is_shell_prompt(gbk)) return "a shell prompt";
    return "";
}

// The longest run of a format's fixed text.
static std::string longest_run(const std::string &format)
{
    std::string best, run;
    // Goes one step past the end so that the last run is compared too.
    for (size_t i = 0; i <= format.size(); ++i) {
        if (i == format.size() || format[i] == '%') {
            if (run.size() > best.size()) best = run;
            run.clear();
            if (i + 1 < format.size() && format[i + 1] == '%') {
                run += '%';
                ++i;
                continue;
            }
            // Skip the conversion.
            while (i + 1 < format.size() && strchr("0123456789.-+ zlh", format[i + 1]) != nullptr)
                ++i;
            ++i;
            continue;
        }
        run += format[i];
    }
    return best;
}

static bool fails(rule_role r)
{
    return r == fail || r == fail_line;
}

// The fixed part of each failure text of pt that no line of a passing test holds.
static const std::vector<std::string> &failure_marks()
{
    static const std::vector<std::string> marks = [] {
        // Two passes are needed, because a failure text of one test may be part of a good line in
        // another: the good texts of every test must be known before any mark is accepted.
        std::vector<std::string> ok_texts, out = {"<PT> ERR:"};
        for (const kind_info &k : kind_table)
            for (rule_list l : {k.judge->own, k.judge->shared})
                for (const rule &r : l)
                    if (!fails(r.role)) ok_texts.push_back(text_line(pt_text[r.text]));
        for (const kind_info &k : kind_table)
            for (rule_list l : {k.judge->own, k.judge->shared, generic_rules})
                for (const rule &r : l) {
                    if (!fails(r.role)) continue;
                    std::string m = longest_run(text_line(pt_text[r.text]));
                    bool shared_with_pass = false;
                    for (const std::string &t : ok_texts)
                        if (contains(t, m)) shared_with_pass = true;
                    // An empty mark comes from a text without fixed parts and says nothing. One
                    // that a good line contains would turn a passing test into a failure.
                    if (!m.empty() && !shared_with_pass) out.push_back(m);
                }
        return out;
    }();
    return marks;
}

bool holds_failure_text(const std::string &gbk)
{
    for (const std::string &m : failure_marks())
        if (contains(gbk, m)) return true;
    return false;
}

// Past PART_LINES_MAX lines are counted and not kept, which bounds memory when a board prints
// without end. A count above 0 stops part_judge from giving a pass.
static void keep_line(part_state *p, const std::string &utf8)
{
    if (p->lines.size() < PART_LINES_MAX)
        p->lines.push_back(utf8);
    else
        ++p->dropped;
}

static void add_trouble(part_state *p, const std::string &why)
{
    // The first trouble is kept, as later ones are often its consequence.
    if (p->trouble.empty()) p->trouble = why;
}

static void add_capped(std::vector<std::string> *lines, const std::string &utf8)
{
    // Lines over the limit can be left out here without a count: for failures and unknown lines
    // the verdict asks only whether the list is empty.
    if (lines->size() < PART_LINES_MAX) lines->push_back(utf8);
}

static void add_unknown(part_state *p, const std::string &utf8)
{
    add_capped(&p->unknown, utf8);
}

static void add_failure(part_state *p, const std::string &utf8)
{
    add_capped(&p->failures, utf8);
}

// The %s parts of a line taken as a rule hold no failure text.
static bool words_hold_failure(const std::string &line, const match_caps &caps)
{
    for (int i = 0; i < caps.count && i < MATCH_CAPS; ++i)
        if (caps.is_text[i] && holds_failure_text(line.substr(static_cast<size_t>(caps.text_at[i]),
                                                              static_cast<size_t>(caps.value[i]))))
            return true;
    return false;
}

// Printable ASCII without blanks: what pt puts into the %s of its own progress lines (device
// names).
static bool is_name(const std::string &s)
{
    for (unsigned char c : s)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

static bool names_fit(const rule &r, const std::string &line, const match_caps &caps)
{
    // Failure lines are let through whatever their %s holds, as they fail the test anyway. Rules
    // with fixed words were already checked by words_fit.
    if (fails(r.role) || r.word1 != TEXT_COUNT) return true;
    for (int i = 0; i < caps.count && i < MATCH_CAPS; ++i)
        if (caps.is_text[i] && !is_name(line.substr(static_cast<size_t>(caps.text_at[i]),
                                                    static_cast<size_t>(caps.value[i]))))
            return false;
    return true;
}

static bool is_date(const match_caps &c)
{
    // The order is year, month, day, hour, minute, second. Second 60 is allowed for a leap second.
    static const long low[] = {1900, 1, 1, 0, 0, 0}, high[] = {9999, 12, 31, 23, 59, 60};
    if (c.count != 6) return false;
    for (int i = 0; i < 6; ++i)
        if (c.value[i] < low[i] || c.value[i] > high[i]) return false;
    return true;
}

static void take_rule(part_state *p, const rule &r, const std::string &gbk, const std::string &utf8,
                      const match_caps &caps, double now)
{
    // From here on the lines of a hand-over test are pt's own until the test closes; before,
    // plan_line gave them to the hand-over commands.
    p->at_first = false;
    // A line refused here or below is neither a hit nor does it close the test, even if its rule
    // has the ends flag. As an unknown line it rules out a pass.
    if (!names_fit(r, gbk, caps) || (has(r.flags, date) && !is_date(caps))) {
        add_unknown(p, utf8 + " (pt's text with a value pt does not print)");
        return;
    }
    if (p->form == alarm_form::trigger && has(r.flags, loop_form) && p->kind == ALARM1) {
        add_unknown(p, utf8 + " (a line of the loop form; the board was given as trigger form)");
        return;
    }
    if (p->hits.size() < PART_LINES_MAX)
        p->hits.push_back({r.text, r.role, caps, now});
    else
        ++p->dropped;
    // Without a usable capture the count is 0, which neither fails a zero rule nor closes the test
    // through ends_nonzero.
    long counted = r.cap >= 0 && r.cap < caps.count ? caps.value[r.cap] : 0;
    if (fails(r.role) || (r.role == zero && counted != 0) || words_hold_failure(gbk, caps))
        add_failure(p, utf8);
    else if (r.role == info)
        add_capped(&p->info, utf8);
    if (has(r.flags, ends) || (has(r.flags, ends_nonzero) && counted != 0)) p->closed = true;
}

// Output of the hand-over commands, kept in the test's record: never a verdict, but a failure
// text of pt there still fails the test, and a line of pt's own there is out of place.
// The commands print ASCII; anything else there is not theirs.
static void take_hand_over(part_state *p, const std::string &gbk, const std::string &utf8)
{
    // closed decides which side of the test the output belongs to, so the caller must pass on
    // anything printed before the first line before that line is taken.
    add_capped(p->closed ? &p->hand_over_after : &p->hand_over_before, utf8);
    bool ascii = true;
    for (unsigned char c : gbk)
        if ((c < 0x20 && c != '\t') || c >= 0x7F) ascii = false;
    if (holds_failure_text(gbk))
        add_failure(p, utf8);
    else if (!ascii)
        add_unknown(p, utf8 + " (not the hand-over commands' output)");
    else if (is_pt_line(gbk))
        add_unknown(p, utf8 + " (a line of pt among the hand-over commands' output)");
}

// The test's first line with the hand-over command's output (no line end of its own) before
// it; the rule or null.
static const rule *first_after_hand_over(test_kind kind, const std::string &gbk, size_t *at)
{
    for (const rule &r : row_of(kind).own) {
        if (!has(r.flags, starts)) continue;
        const std::string &t = line_of(r.text);
        if (gbk.size() >= t.size() && gbk.compare(gbk.size() - t.size(), t.size(), t) == 0) {
            *at = gbk.size() - t.size();
            return &r;
        }
    }
    return nullptr;
}

// The later test of the plan whose first line this is, or -1.
static int later_start(const plan_run &run, const std::string &gbk)
{
    // The search starts behind the running test, so a test cannot be entered twice, and the
    // nearest later one wins.
    for (int j = run.idx + 1; j < run.plan->count; ++j) {
        match_caps caps;
        test_kind k = run.plan->parts[j];
        const rule *r = find_rule(k, gbk, &caps);
        if (r != nullptr && has(r->flags, starts)) return j;
        size_t at = 0;
        if (row_of(k).hand_over && first_after_hand_over(k, gbk, &at) != nullptr) return j;
    }
    return -1;
}

static void move_to(plan_run *run, int j, double now)
{
    // The running test is judged before idx moves, by what it printed, so without its verdict line
    // it ends as an error or a failure.
    part_judge(run->parts[run->idx], now, "");
    for (int k = run->idx + 1; k < j; ++k) {
        // Each skipped test is begun first, because the reason would otherwise land in a state
        // without the right kind and start time. The alarm form comes from part 0, which
        // plan_begin set.
        part_begin(run->parts[k], run->plan->parts[k], now, run->parts[0]->form);
        part_judge(run->parts[k], now, "pt printed nothing of this test");
    }
    run->idx = j;
    part_begin(run->parts[j], run->plan->parts[j], now, run->parts[0]->form);
}

static void take_first_after_hand_over(part_state *p, const std::string &gbk,
                                       const std::string &utf8, double now)
{
    size_t at = 0;
    const rule *r = first_after_hand_over(p->kind, gbk, &at);
    if (r == nullptr) {
        take_hand_over(p, gbk, utf8);
        return;
    }
    std::string own = gbk.substr(at);
    match_caps caps;
    rule_fits(*r, own, &caps);
    // Must come before take_rule: a first line that also ends the test, such as RS485_MISSING,
    // sets closed, and the output in front would then be filed as printed after the test.
    if (at > 0) take_hand_over(p, gbk.substr(0, at), utf8_of(gbk.substr(0, at)));
    take_rule(p, *r, own, utf8, caps, now);
}

// Only the first part is begun; the others follow in move_to or plan_prompt. The run keeps
// pointers to the plan and the parts, so both must outlive it.
void plan_begin(plan_run *run, const key_plan *plan, part_state *const parts[], double now,
                alarm_form form)
{
    *run = plan_run();
    run->plan = plan;
    for (int i = 0; i < plan->count; ++i)
        run->parts[i] = parts[i];
    part_begin(parts[0], plan->parts[0], now, form);
}

// Sorts a line in a fixed order: foreign text, kernel messages, the running test's rules, the
// start of a later test, hand-over output, and last failure text or unknown. Nearly every line is
// kept for the report, and a line that nothing explains is recorded so that it prevents a pass.
void plan_line(plan_run *run, const std::string &gbk, double now)
{
    if (run->done) return;
    part_state *p = run->parts[run->idx];
    size_t noise = 0;
    std::string utf8 = gbk_to_utf8(gbk, &noise);
    if (gbk.empty()) return;

    // Comes before the kernel check, as a panic line has a time stamp too and would otherwise pass
    // as an ordinary kernel message.
    std::string foreign = foreign_reason(gbk);
    if (!foreign.empty()) {
        keep_line(p, utf8);
        add_trouble(p, foreign + ": \"" + utf8 + "\"");
        if (run->left.empty() && foreign == LEFT_PT) run->left = utf8;
        return;
    }
    // Kernel messages can appear at any moment, so they are no unknown lines. They count only if
    // they hold one of pt's failure texts.
    if (is_kernel_line(gbk)) {
        keep_line(p, utf8);
        if (holds_failure_text(gbk)) add_failure(p, utf8);
        return;
    }

    match_caps caps;
    // A closed test takes no more lines, which lets a text that both tests know go to the next
    // one. While it is open its own rules come before any later test's start.
    const rule *r = p->closed ? nullptr : find_rule(p->kind, gbk, &caps);
    if (r == nullptr) {
        int j = later_start(*run, gbk);
        // Output of the hand-over commands has no text to recognise. So once a test without
        // hand-over is closed, any line that starts no later test is taken as the beginning of the
        // next test, if that one has hand-over.
        bool next_hands_over = j < 0 && p->closed && run->idx + 1 < run->plan->count &&
                               row_of(run->plan->parts[run->idx + 1]).hand_over &&
                               !row_of(p->kind).hand_over;
        if (next_hands_over) j = run->idx + 1;
        if (j >= 0) {
            move_to(run, j, now);
            p = run->parts[j];
        }
    }
    keep_line(p, utf8);
    if (noise > 0) {
        if (p->noise == 0) p->noise_line = utf8;
        p->noise += noise;
    }
    const judge_row &row = row_of(p->kind);
    // at_first and closed mark the time before the first and after the last line of the test.
    // Between them a hand-over test is treated like the others.
    if (row.hand_over && (p->at_first || p->closed)) {
        if (p->at_first)
            take_first_after_hand_over(p, gbk, utf8, now);
        else
            take_hand_over(p, gbk, utf8);
        return;
    }
    // After a move the line has not been tried against the new test's rules yet, so it is looked
    // up again.
    if (r == nullptr && !p->closed) r = find_rule(p->kind, gbk, &caps);
    if (r != nullptr) {
        take_rule(p, *r, gbk, utf8, caps, now);
        return;
    }
    if (holds_failure_text(gbk)) {
        add_failure(p, utf8);
        return;
    }
    add_unknown(p, utf8 + (p->closed ? " (after the test's last line)" : ""));
}

// The cut line is not matched with any rule, since its end is missing. It is recorded as trouble,
// so the test cannot pass.
void plan_long_line(plan_run *run, const std::string &head, double now)
{
    if (run->done) return;
    part_state *p = run->parts[run->idx];
    (void)now;
    std::string utf8 = utf8_of(head);
    keep_line(p, utf8);
    add_trouble(p, "a line longer than " + std::to_string(LINE_MAX_BYTES) + " bytes, cut: \"" +
                       utf8 + "\"");
}

static std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += (s.empty() ? "" : "; ") + l;
    return s;
}

// The first judgement stands; later calls change nothing. The order is that of trust in the
// record: noise, then an outside reason, then trouble give an error even if failures were seen,
// because the output is incomplete or damaged. A failure outranks unknown lines, and a pass is
// left only when none of these is present.
void part_judge(part_state *p, double now, const std::string &why)
{
    if (p->result != outcome::pending) return;
    p->t_end = now;
    std::string missing;
    std::string seen = p->failures.empty() ? "" : "; failures seen before: " + joined(p->failures);
    if (p->noise > 0) {
        p->result = outcome::error;
        p->message = "line noise: " + std::to_string(p->noise) +
                     " bytes that are not GBK text, first in \"" + p->noise_line + "\"";
    } else if (!why.empty()) {
        p->result = outcome::error;
        p->message = why + seen;
    } else if (!p->trouble.empty()) {
        p->result = outcome::error;
        p->message = p->trouble + seen;
    } else if (!p->failures.empty()) {
        p->result = outcome::fail;
        p->message = joined(p->failures);
        if (!p->unknown.empty()) p->message += "; lines no rule explains: " + joined(p->unknown);
    } else if (!p->unknown.empty()) {
        p->result = outcome::error;
        p->message = "a line no rule of the test explains: \"" + p->unknown.front() + "\"";
    } else if (p->dropped > 0) {
        p->result = outcome::error;
        p->message = "more than " + std::to_string(PART_LINES_MAX) + " lines";
    } else if (part_passed(*p, &missing)) {
        p->result = outcome::pass;
    } else {
        p->result = outcome::error;
        p->message = "no verdict from pt: saw " + missing;
    }
}

void plan_prompt(plan_run *run, double now)
{
    if (run->done) return;
    // Set first of all, so lines and prompts that still arrive cannot change the finished parts.
    run->done = true;
    part_judge(run->parts[run->idx], now, "");
    for (int k = run->idx + 1; k < run->plan->count; ++k) {
        part_begin(run->parts[k], run->plan->parts[k], now, run->parts[0]->form);
        part_judge(run->parts[k], now, "pt went back to its menu before this test ran");
    }
}

// Earlier parts need no look, since idx moves on only after they are judged. If the last test has
// no line with an ends flag, as with FRONT_RESET, this stays false until the prompt sets done.
bool plan_all_closed(const plan_run &run)
{
    return run.done || (run.idx == run.plan->count - 1 && run.parts[run.idx]->closed);
}
