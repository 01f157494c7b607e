// The judge: each test's rules over the lines pt printed, and the verdict from them.
#include "judge.h"

#include <cstdio>
#include <cstring>

// Lines of the alarm test, for both pairs and both forms.
static const rule ALARM_RULES[] = {
    {TXT_ALARM_CYCLE_PASS, R_STEP, F_LOOP_FORM, -1},
    {TXT_ALARM_END, R_STEP, F_LOOP_FORM, -1},
    {TXT_ALARM_VALUE_WRONG, R_FAIL_LINE, F_LOOP_FORM, -1},
    {TXT_ALARM_TRIGGER_SET_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_ALARM_TRIGGER_READ_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_ALARM_SET_FAILED, R_FAIL_LINE, 0, -1, TXT_ALARM_STATE_TRIGGERED, TXT_ALARM_STATE_RELEASED},
    {TXT_ALARM_READ_FAILED, R_FAIL_LINE, 0, -1, TXT_ALARM_STATE_TRIGGERED,
     TXT_ALARM_STATE_RELEASED},
    {TXT_ALARM_DIR_IN_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_ALARM_DIR_OUT_FAILED, R_FAIL_LINE, 0, -1},
};

// One pair only, so its verdict line ends the part at once. The shared rows are copied by index: a
// row added to ALARM_RULES must be added here and in ALARM2_RULES too.
static const rule ALARM1_RULES[] = {
    ALARM_RULES[0],
    ALARM_RULES[1],
    ALARM_RULES[2],
    ALARM_RULES[3],
    ALARM_RULES[4],
    ALARM_RULES[5],
    ALARM_RULES[6],
    ALARM_RULES[7],
    ALARM_RULES[8],
    {TXT_ALARM_ALL_PASS, R_PASS, F_ENDS, -1},
    {TXT_ALARM_TOTALS, R_FAIL, F_ENDS | F_LOOP_FORM, -1},
    {TXT_ALARM_TRIGGER_FAIL, R_FAIL, F_ENDS, -1},
    {TXT_ALARM_PAIR1_FAILED, R_FAIL, F_ENDS, -1},
    {TXT_IOCTL_FAILED, R_FAIL, F_ENDS, -1},
    {TXT_PEXIO_OPEN_PERROR, R_FAIL, F_ENDS | F_PREFIX, -1},
};

// Both pairs print the same verdict lines, so none of them may end the part: the first pair's pass
// would cut off the second. Short of a failed open, the part is judged when the prompt returns.
static const rule ALARM2_RULES[] = {
    ALARM_RULES[0],
    ALARM_RULES[1],
    ALARM_RULES[2],
    ALARM_RULES[3],
    ALARM_RULES[4],
    ALARM_RULES[5],
    ALARM_RULES[6],
    ALARM_RULES[7],
    ALARM_RULES[8],
    {TXT_ALARM_ALL_PASS, R_STEP, 0, -1},
    {TXT_ALARM_TOTALS, R_FAIL, F_LOOP_FORM, -1},
    {TXT_ALARM_PAIR1_FAILED, R_FAIL, 0, -1},
    {TXT_ALARM_PAIR2_FAILED, R_FAIL, 0, -1},
    {TXT_PEXIO_OPEN_PERROR, R_FAIL, F_ENDS | F_PREFIX, -1},
};

// The totals line is printed on good and bad runs alike. Its capture 0 is the failure count: 0
// leaves the part open for the all-pass line that follows, anything else is a failure and ends the
// part.
static const rule RS485_RULES[] = {
    {TXT_RS485_OPENED, R_STEP, F_STARTS, -1},
    {TXT_RS485_MISSING, R_FAIL, F_STARTS | F_ENDS, -1},
    {TXT_RS485_BEGIN, R_STEP, 0, -1},
    {TXT_RS485_SENT, R_STEP, 0, -1},
    {TXT_RS485_SEND_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_RS485_END, R_STEP, 0, -1},
    {TXT_RS485_TOTALS, R_ZERO, F_ENDS_NONZERO, 0},
    {TXT_RS485_ALL_PASS, R_PASS, F_ENDS, -1},
};

// Every way out of rtc_test prints one of the four ending lines, so the part closes without
// waiting for the prompt.
static const rule RTC_RULES[] = {
    {TXT_RTC_BEGIN, R_STEP, F_STARTS, -1}, {TXT_RTC_OPEN_FAILED, R_FAIL, F_ENDS, -1},
    {TXT_RTC_READING, R_STEP, 0, -1},      {TXT_RTC_READ_FAILED, R_FAIL, F_ENDS, -1},
    {TXT_RTC_PASS, R_PASS, F_ENDS, -1},    {TXT_RTC_FAIL, R_FAIL, F_ENDS, -1},
};

// The IR-cut tests print no verdict: the driver's refusals are the only failures there are.
static const rule ICR_RULES[] = {
    {TXT_ICR_LEFT_BEGIN, R_STEP, 0, -1},
    {TXT_ICR_RIGHT_BEGIN, R_STEP, 0, -1},
    {TXT_ICR_LEFT_DONE, R_STEP, 0, -1},
    {TXT_ICR_RIGHT_DONE, R_STEP, 0, -1},
    {TXT_ICR_DAY_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_ICR_NIGHT_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_ICR_DAY_STEPS_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_PEXIO_OPEN_PERROR, R_FAIL_LINE, F_PREFIX, -1},
};

// No row ends the part, so it stays open until plan_prompt judges it. The same holds for the
// restore and device info rules.
static const rule FRONT_RULES[] = {
    {TXT_FRONT_BEGIN, R_STEP, 0, -1},
    {TXT_FRONT_DIR_FAILED, R_FAIL, 0, -1},
    {TXT_FRONT_SET_FAILED, R_FAIL_LINE, 0, -1, TXT_FRONT_LEVEL_HIGH, TXT_FRONT_LEVEL_LOW},
    {TXT_FRONT_READ_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_FRONT_MATCH, R_STEP, 0, -1},
    {TXT_FRONT_WRONG, R_FAIL_LINE, 0, -1, TXT_FRONT_LEVEL_HIGH, TXT_FRONT_LEVEL_LOW},
    {TXT_FRONT_END, R_STEP, 0, -1},
    {TXT_PINS_ALL_PASS, R_PASS, 0, -1},
    {TXT_FRONT_TOTALS, R_FAIL, 0, -1},
    {TXT_PEXIO_OPEN_PERROR, R_FAIL, F_PREFIX, -1},
};

// Table order matters here, because find_rule takes the first row that fits within a pass.
static const rule RESTORE_RULES[] = {
    {TXT_RESTORE_BEGIN, R_STEP, 0, -1},
    // Before the read-failure line, which is the tail of this one.
    {TXT_RESTORE_DIR_FAILED, R_FAIL, 0, -1},
    {TXT_RESTORE_READ, R_STEP, 0, -1},
    {TXT_RESTORE_READ_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_RESTORE_END, R_STEP, 0, -1},
    {TXT_PINS_ALL_PASS, R_PASS, 0, -1},
    {TXT_RESTORE_TOTALS, R_FAIL, 0, -1},
    {TXT_PEXIO_OPEN_PERROR, R_FAIL, F_PREFIX, -1},
};

// Failures inside the mounted part do not end the test, since sd_test still prints its done line
// after them; that line ends the part. The summary's capture 0 is the size and capture 1 the
// mismatch count, which must be 0.
static const rule SD_RULES[] = {
    {TXT_SD_BEGIN, R_STEP, F_STARTS, -1},
    {TXT_SD_NO_NODE, R_FAIL, F_STARTS | F_ENDS, -1},
    {TXT_PEXIO_OPEN_FAILED, R_FAIL, F_STARTS | F_ENDS, -1},
    {TXT_IOCTL_FAILED, R_FAIL, F_ENDS, -1},
    {TXT_SD_NO_NAME, R_FAIL_LINE, 0, -1},
    {TXT_SD_MOUNT_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_SD_STATFS_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_SD_TOTAL, R_INFO, 0, -1},
    {TXT_SD_FREE, R_INFO, 0, -1},
    {TXT_SD_LOW_SPACE, R_FAIL_LINE, 0, -1},
    {TXT_SD_CREATE_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_SD_NO_MEMORY, R_FAIL_LINE, 0, -1},
    {TXT_SD_MARK, R_STEP, F_MARKS, -1},
    {TXT_SD_WRITE_SPEED, R_INFO, 0, -1},
    {TXT_SD_READ_SPEED, R_INFO, 0, -1},
    {TXT_SD_SUMMARY, R_ZERO, 0, 1},
    {TXT_SD_DONE, R_STEP, F_ENDS, -1},
};

// The R_INFO lines are collected in the part's info list and do not count as failures.
static const rule INFO_RULES[] = {
    {TXT_PEXIO_OPEN_FAILED, R_FAIL, 0, -1},
    {TXT_IOCTL_FAILED, R_FAIL, 0, -1},
    {TXT_INFO_BAD_TYPE, R_FAIL_LINE, 0, -1},
    {TXT_INFO_TYPE, R_INFO, 0, -1},
    {TXT_INFO_IR, R_INFO, 0, -1},
    {TXT_INFO_LENS, R_INFO, 0, -1},
    {TXT_INFO_WIFI, R_INFO, 0, -1},
    {TXT_INFO_AUDIO, R_INFO, 0, -1},
    {TXT_INFO_LOCAL, R_INFO, 0, -1},
};

// Fills two neighbouring fields, the pointer and the row count. It needs the array itself: with a
// pointer, sizeof would give a wrong count.
#define RULES(r) r, static_cast<int>(sizeof r / sizeof r[0])

// The driver interface's own failure lines, which any test may print before its own line.
const rule generic_rules[] = {
    {TXT_GPIO_NULL, R_FAIL_LINE, 0, -1},           {TXT_GPIO_SET_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_GPIO_GET_FAILED, R_FAIL_LINE, 0, -1},     {TXT_GPIO_DIR_IN_FAILED, R_FAIL_LINE, 0, -1},
    {TXT_GPIO_DIR_OUT_FAILED, R_FAIL_LINE, 0, -1},
};
const int generic_rule_count = sizeof generic_rules / sizeof generic_rules[0];

// Joins two tables under one index: the kind's own rows first, then the generic ones. RTC has 6
// rows, so index 5 is its last and index 6 is generic_rules[0]. kind_table is indexed by kind, so
// its rows must stay in the order of the enum.
static const rule &rule_at(test_kind kind, int i)
{
    const kind_info &k = kind_table[kind];
    return i < k.rule_count ? k.rules[i] : generic_rules[i - k.rule_count];
}

// Bounds: the test's own waits (pt's sleeps and polls) with room for a slow board and line.
const kind_info kind_table[KIND_COUNT] = {
    // 5 cycles of two 0.5 s settles; the trigger form's wait is the session's (--trigger-wait).
    {K_ALARM1, '1', TXT_MENU_ALARM_1IN1OUT, "alarm_1in1out", 15, RULES(ALARM1_RULES)},
    {K_ALARM2, '2', TXT_MENU_ALARM_2IN2OUT, "alarm_2in2out", 25, RULES(ALARM2_RULES)},
    // 1 s + 5 sends 2 s apart + 1 s, and the two hand-over commands.
    {K_RS485, '3', TXT_MENU_RS485, "rs485", 30, RULES(RS485_RULES)},
    // six readings one second apart.
    {K_RTC, '4', TXT_MENU_RTC, "rtc", 15, RULES(RTC_RULES)},
    // the driver's 10 motor steps each way (its own time), 1 s between the halves.
    {K_ICR_BULLET_BOTH, '5', TXT_MENU_ICR_BULLET_BOTH, "ircut_bullet_both", 30, RULES(ICR_RULES)},
    {K_ICR_BULLET_LEFT, '6', TXT_MENU_ICR_BULLET_LEFT, "ircut_bullet_left", 15, RULES(ICR_RULES)},
    {K_ICR_BULLET_RIGHT, '7', TXT_MENU_ICR_BULLET_RIGHT, "ircut_bullet_right", 15,
     RULES(ICR_RULES)},
    // two 0.5 s pulse halves per direction.
    {K_ICR_DOME_BOTH, '8', TXT_MENU_ICR_DOME_BOTH, "ircut_dome_both", 10, RULES(ICR_RULES)},
    {K_ICR_DOME_LEFT, '9', TXT_MENU_ICR_DOME_LEFT, "ircut_dome_left", 8, RULES(ICR_RULES)},
    {K_ICR_DOME_RIGHT, 'a', TXT_MENU_ICR_DOME_RIGHT, "ircut_dome_right", 8, RULES(ICR_RULES)},
    // 5 cycles of two 1 s settles; 5 reads 1 s apart.
    {K_FRONT_RESET, 'b', TXT_MENU_FRONT_RESET, "front_reset_pin", 25, RULES(FRONT_RULES)},
    {K_RESTORE, 'c', TXT_MENU_RESTORE, "restore_pin", 15, RULES(RESTORE_RULES)},
    // 10 MiB written and 10 MiB read back, a slow card at 0.5 MB/s, then 0.5 s.
    {K_SD, 'd', TXT_MENU_SD, "sd", 90, RULES(SD_RULES)},
    {K_INFO, 'n', TXT_MENU_INFO, "device_info", 5, RULES(INFO_RULES)},
};

// The parts stand in the order pt runs them: plan_next_start searches forward only, so a test that
// printed earlier than its place here would not be recognised as a start.
static const key_plan KEY_PLANS[] = {
    {'0', 4, {K_ALARM1, K_RS485, K_RTC, K_SD}},
    {'1', 1, {K_ALARM1}},
    {'2', 1, {K_ALARM2}},
    {'3', 1, {K_RS485}},
    {'4', 1, {K_RTC}},
    {'5', 1, {K_ICR_BULLET_BOTH}},
    {'6', 1, {K_ICR_BULLET_LEFT}},
    {'7', 1, {K_ICR_BULLET_RIGHT}},
    {'8', 1, {K_ICR_DOME_BOTH}},
    {'9', 1, {K_ICR_DOME_LEFT}},
    {'a', 1, {K_ICR_DOME_RIGHT}},
    {'b', 1, {K_FRONT_RESET}},
    {'c', 1, {K_RESTORE}},
    {'d', 1, {K_SD}},
    {'n', 1, {K_INFO}},
};

// The result points into the static table and must not be freed; a key without a plan gives null.
const key_plan *plan_for_key(char key)
{
    for (const key_plan &p : KEY_PLANS)
        if (p.key == key) return &p;
    return nullptr;
}

// What a pass needs: `count` lines of `text`, with capture `cap` equal to `value` when cap >= 0.
struct need {
    text_id text;
    // An exact number, not a minimum: a seventh RTC reading fails the need just as a missing sixth
    // does.
    int count;
    // Index of the capture to compare, or -1 to count every line of the text; value is then
    // ignored.
    signed char cap;
    long value;
};

// Capture 0 tells the pairs apart; this test has pair 1 only.
static const need ALARM1_LOOP_NEEDS[] = {
    {TXT_ALARM_CYCLE_PASS, 5, 0, 1}, {TXT_ALARM_END, 1, 0, 1}, {TXT_ALARM_ALL_PASS, 1, 0, 1}};
static const need ALARM1_TRIGGER_NEEDS[] = {{TXT_ALARM_ALL_PASS, 1, 0, 1}};
// Each line is needed once per pair, so ten good cycles of pair 1 cannot stand in for five of
// each.
static const need ALARM2_NEEDS[] = {
    {TXT_ALARM_CYCLE_PASS, 5, 0, 1}, {TXT_ALARM_END, 1, 0, 1}, {TXT_ALARM_ALL_PASS, 1, 0, 1},
    {TXT_ALARM_CYCLE_PASS, 5, 0, 2}, {TXT_ALARM_END, 1, 0, 2}, {TXT_ALARM_ALL_PASS, 1, 0, 2}};
// The five sent lines match the five sends, and the totals line counts only with capture 0 equal
// to 0.
static const need RS485_NEEDS[] = {{TXT_RS485_OPENED, 1, -1, 0}, {TXT_RS485_BEGIN, 1, -1, 0},
                                   {TXT_RS485_SENT, 5, -1, 0},   {TXT_RS485_END, 1, -1, 0},
                                   {TXT_RS485_TOTALS, 1, 0, 0},  {TXT_RS485_ALL_PASS, 1, -1, 0}};
static const need RTC_NEEDS[] = {
    {TXT_RTC_BEGIN, 1, -1, 0}, {TXT_RTC_READING, 6, -1, 0}, {TXT_RTC_PASS, 1, -1, 0}};
// The bullet forms ask for the begin lines only, while the dome forms below also need a done line
// for each direction.
static const need BULLET_BOTH_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1, -1, 0},
                                         {TXT_ICR_RIGHT_BEGIN, 1, -1, 0}};
static const need BULLET_LEFT_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1, -1, 0}};
static const need BULLET_RIGHT_NEEDS[] = {{TXT_ICR_RIGHT_BEGIN, 1, -1, 0}};
static const need DOME_BOTH_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1, -1, 0},
                                       {TXT_ICR_LEFT_DONE, 1, -1, 0},
                                       {TXT_ICR_RIGHT_BEGIN, 1, -1, 0},
                                       {TXT_ICR_RIGHT_DONE, 1, -1, 0}};
static const need DOME_LEFT_NEEDS[] = {{TXT_ICR_LEFT_BEGIN, 1, -1, 0},
                                       {TXT_ICR_LEFT_DONE, 1, -1, 0}};
static const need DOME_RIGHT_NEEDS[] = {{TXT_ICR_RIGHT_BEGIN, 1, -1, 0},
                                        {TXT_ICR_RIGHT_DONE, 1, -1, 0}};
// Ten matches are five cycles with two levels each.
static const need FRONT_NEEDS[] = {{TXT_FRONT_BEGIN, 1, -1, 0},
                                   {TXT_FRONT_MATCH, 10, -1, 0},
                                   {TXT_FRONT_END, 1, -1, 0},
                                   {TXT_PINS_ALL_PASS, 1, -1, 0}};
static const need RESTORE_NEEDS[] = {{TXT_RESTORE_BEGIN, 1, -1, 0},
                                     {TXT_RESTORE_READ, 5, -1, 0},
                                     {TXT_RESTORE_END, 1, -1, 0},
                                     {TXT_PINS_ALL_PASS, 1, -1, 0}};
// Ten marks for the chunks written, ten for those read.
static const need SD_NEEDS[] = {{TXT_SD_BEGIN, 1, -1, 0},       {TXT_SD_TOTAL, 1, -1, 0},
                                {TXT_SD_FREE, 1, -1, 0},        {TXT_SD_MARK, 20, -1, 0},
                                {TXT_SD_WRITE_SPEED, 1, -1, 0}, {TXT_SD_READ_SPEED, 1, -1, 0},
                                {TXT_SD_SUMMARY, 1, 1, 0},      {TXT_SD_DONE, 1, -1, 0}};
static const need INFO_NEEDS[] = {{TXT_INFO_TYPE, 1, -1, 0},  {TXT_INFO_IR, 1, -1, 0},
                                  {TXT_INFO_LENS, 1, -1, 0},  {TXT_INFO_WIFI, 1, -1, 0},
                                  {TXT_INFO_AUDIO, 1, -1, 0}, {TXT_INFO_LOCAL, 1, -1, 0}};

// Expands to the pointer and count of a need_list; like RULES, it takes an array, not a pointer.
#define NEEDS(n) n, static_cast<int>(sizeof n / sizeof n[0])

// A view of one of the static tables above; it owns nothing.
struct need_list {
    const need *needs;
    int count;
};

// Picks the table by kind. Only the one-pair alarm test has two forms, told apart by what was
// printed: a single F_LOOP_FORM line is enough to demand all five cycles, so a loop run that stops
// after three cannot pass as the trigger form.
static need_list needs_of(const part_state &p)
{
    switch (p.kind) {
    case K_ALARM1:
        // The trigger form prints its verdict alone; the loop form its cycles and end banner.
        return p.loop_lines == 0 ? need_list{NEEDS(ALARM1_TRIGGER_NEEDS)}
                                 : need_list{NEEDS(ALARM1_LOOP_NEEDS)};
    case K_ALARM2: return {NEEDS(ALARM2_NEEDS)};
    case K_RS485: return {NEEDS(RS485_NEEDS)};
    case K_RTC: return {NEEDS(RTC_NEEDS)};
    case K_ICR_BULLET_BOTH: return {NEEDS(BULLET_BOTH_NEEDS)};
    case K_ICR_BULLET_LEFT: return {NEEDS(BULLET_LEFT_NEEDS)};
    case K_ICR_BULLET_RIGHT: return {NEEDS(BULLET_RIGHT_NEEDS)};
    case K_ICR_DOME_BOTH: return {NEEDS(DOME_BOTH_NEEDS)};
    case K_ICR_DOME_LEFT: return {NEEDS(DOME_LEFT_NEEDS)};
    case K_ICR_DOME_RIGHT: return {NEEDS(DOME_RIGHT_NEEDS)};
    case K_FRONT_RESET: return {NEEDS(FRONT_NEEDS)};
    case K_RESTORE: return {NEEDS(RESTORE_NEEDS)};
    case K_SD: return {NEEDS(SD_NEEDS)};
    case K_INFO: return {NEEDS(INFO_NEEDS)};
    case KIND_COUNT: break;
    }
    // An empty list makes part_passed return false, so an unexpected kind can never pass.
    return {nullptr, 0};
}

static int seen(const part_state &p, const need &n)
{
    // One line can carry many marks but is a single hit, so marks have their own running total: a
    // line of ten adds 10 to it.
    if (n.text == TXT_SD_MARK) return p.marks;
    int count = 0;
    for (const hit &h : p.hits)
        if (h.text == n.text &&
            (n.cap < 0 || (n.cap < h.caps.count && h.caps.value[n.cap] == n.value)))
            ++count;
    return count;
}

// Checks the needs in table order and stops at the first one whose count differs, so missing names
// that one alone. It may be null when the caller wants only the answer. Failure lines are not
// looked at here; part_judge deals with them first.
bool part_passed(const part_state &p, std::string *missing)
{
    need_list list = needs_of(p);
    for (int i = 0; i < list.count; ++i) {
        const need &n = list.needs[i];
        int got = seen(p, n);
        if (got == n.count) continue;
        if (missing != nullptr) {
            // The text is pt's own and not received data, so its noise count is dropped.
            size_t ignored = 0;
            char counts[64];
            snprintf(counts, sizeof counts, "%d of %d lines ", got, n.count);
            *missing = std::string(counts) + "\"" +
                       gbk_to_utf8(text_line(pt_text[n.text]), &ignored) + "\"";
            if (n.cap >= 0) *missing += " with " + std::to_string(n.value);
        }
        return false;
    }
    // The IR-cut tests have no verdict line: their own lines without a refusal are the pass.
    return list.count > 0;
}

// Wipes whatever the part held before, so it must run before the part's first line and not again
// while its results are needed.
void part_begin(part_state *p, test_kind kind, double now)
{
    *p = part_state();
    p->kind = kind;
    p->started = true;
    p->t_start = now;
}

// True when the line is nothing but repeats of the mark. With a 2-byte mark, a 6-byte line is
// compared at 0, 2 and 4, and a 5-byte line is refused at once.
static bool is_marks(const std::string &line, const char *mark)
{
    std::string m = text_line(mark);
    // The empty mark must be ruled out first: it would divide by zero here and never advance the
    // loop below.
    if (m.empty() || line.empty() || line.size() % m.size() != 0) return false;
    for (size_t i = 0; i < line.size(); i += m.size())
        if (line.compare(i, m.size(), m) != 0) return false;
    return true;
}

// The first %s of the line is one of the rule's words, when it names any.
static bool words_fit(const rule &r, const std::string &line, const match_caps &caps)
{
    // TEXT_COUNT stands for no word, so a rule without words accepts any text.
    if (r.word1 == TEXT_COUNT) return true;
    for (int i = 0; i < caps.count && i < MATCH_CAPS; ++i) {
        if (!caps.is_text[i]) continue;
        // For a text capture, text_at is the offset and value the length: 4 and 3 take bytes 4 to
        // 6.
        std::string word =
            line.substr(static_cast<size_t>(caps.text_at[i]), static_cast<size_t>(caps.value[i]));
        // Only the first text capture decides; later ones are not compared.
        return word == pt_text[r.word1] || (r.word2 != TEXT_COUNT && word == pt_text[r.word2]);
    }
    return false;
}

// The rule of `kind` that `line` is, whole or as the end of the line; -1 for none.
static int find_rule(test_kind kind, const std::string &line, match_caps *caps)
{
    int n = kind_table[kind].rule_count + generic_rule_count;
    // The first pass wants the whole line, the second accepts a text at its end with something
    // else in front. Running all rules through the first pass before the second lets an exact
    // match late in the table win over a mere tail match early in it.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < n; ++i) {
            const rule &r = rule_at(kind, i);
            const char *text = pt_text[r.text];
            // Captures left by a rule that did not fit must not be taken for those of the next;
            // mark and prefix rules return with none.
            caps->count = 0;
            if (r.flags & F_MARKS) {
                if (pass == 0 && is_marks(line, text)) return i;
                continue;
            }
            // The text is only the fixed beginning and what follows it varies, so the end of the
            // line is not compared. The second pass finds it anywhere in the line.
            if (r.flags & F_PREFIX) {
                std::string t = text_line(text);
                size_t at = pass == 0 ? 0 : line.find(t);
                if (at != std::string::npos && line.compare(at, t.size(), t) == 0) return i;
                continue;
            }
            if ((pass == 0 ? match_line(text, line, caps)
                           : match_line_end(text, line, caps, nullptr)) &&
                words_fit(r, line, *caps))
                return i;
        }
    }
    return -1;
}

// Finds the first later part that the line can open; a match with a rule lacking F_STARTS does not
// count. For key 0 at index 0, the RTC begin line passes over RS485 at 1 and gives 2. No plan or
// no such part gives -1.
int plan_next_start(const key_plan *plan, int index, const std::string &gbk)
{
    if (plan == nullptr) return -1;
    for (int j = index + 1; j < plan->count; ++j) {
        match_caps caps;
        int i = find_rule(plan->parts[j], gbk, &caps);
        if (i >= 0 && (rule_at(plan->parts[j], i).flags & F_STARTS)) return j;
    }
    return -1;
}

static bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Files one line under the current part and tells plan_line whether the part goes on, ends or
// gives way to a later one. The part's own rules come first, so a text shared by two tests stays
// with the one that is running.
line_fit part_line(part_state *p, const std::string &gbk, const key_plan *plan, int index)
{
    match_caps caps = {};
    int i = find_rule(p->kind, gbk, &caps);
    // This must come before anything is recorded: the caller hands the same line to the later
    // part, and it would otherwise appear in both.
    if (i < 0 && plan_next_start(plan, index, gbk) >= 0) return L_NEXT;

    size_t noise = 0;
    std::string utf8 = gbk_to_utf8(gbk, &noise);
    p->lines.push_back(utf8);
    // Only the first noisy line is kept for the message, while the byte count adds up over all of
    // them.
    if (noise > 0) {
        if (p->noise == 0) p->noise_line = utf8;
        p->noise += noise;
    }
    // No rule fits, yet the line is already in the log. An unknown line without these prefixes has
    // no effect on the verdict unless it held noise.
    if (i < 0) {
        // pt's diagnostic lines: a step of its own or a driver call that failed.
        if (starts_with(gbk, "<PT> ERR:") || starts_with(gbk, "<PT> DBG:")) {
            p->failures.push_back(utf8);
            return L_OURS;
        }
        return L_UNKNOWN;
    }
    const rule &r = rule_at(p->kind, i);
    // The captures are stored with the hit because seen compares them later, when the part is
    // judged.
    p->hits.push_back({r.text, r.role, caps});
    if (r.flags & F_LOOP_FORM) ++p->loop_lines;
    // is_marks has already proved that the mark is not empty and fits the line a whole number of
    // times, so the division is exact.
    if (r.flags & F_MARKS)
        p->marks += static_cast<int>(gbk.size() / text_line(pt_text[r.text]).size());
    // Stays 0 for rules without a counting capture. An RS-485 totals line with 2 failures gives 2,
    // which is filed as a failure and ends the part; with 0 it does neither.
    long counted = r.cap >= 0 && r.cap < caps.count ? caps.value[r.cap] : 0;
    switch (r.role) {
    case R_FAIL:
    case R_FAIL_LINE: p->failures.push_back(utf8); break;
    case R_ZERO:
        if (counted != 0) p->failures.push_back(utf8);
        break;
    case R_INFO: p->info.push_back(utf8); break;
    // A pass line settles nothing by itself: it counts through its hit, as one of the needs
    // part_passed checks.
    case R_STEP:
    case R_PASS: break;
    }
    if ((r.flags & F_ENDS) || ((r.flags & F_ENDS_NONZERO) && counted != 0)) return L_ENDS;
    return L_OURS;
}

// Puts "; " between the lines, and gives an empty string for an empty list.
static std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += (s.empty() ? "" : "; ") + l;
    return s;
}

// Settles the part once, the strongest reason first: noise, then the caller's reason, then failure
// lines, then the needs. The first two give an error and not a fail, even when failures were seen.
// A non-empty why therefore rules out a pass.
void part_judge(part_state *p, double now, const std::string &why)
{
    // A verdict already given stands, along with its end time, so a second call changes nothing.
    if (p->result != outcome::pending) return;
    p->t_end = now;
    std::string missing;
    // Damaged bytes may have hidden or altered any line, so neither a pass nor a fail can be drawn
    // from the rest.
    if (p->noise > 0) {
        p->result = outcome::error;
        p->message = "line noise: " + std::to_string(p->noise) +
                     " bytes that are not GBK text, first in \"" + p->noise_line + "\"";
    } else if (!why.empty()) {
        p->result = outcome::error;
        p->message = why;
        if (!p->failures.empty()) p->message += "; failures seen before: " + joined(p->failures);
    } else if (!p->failures.empty()) {
        p->result = outcome::fail;
        p->message = joined(p->failures);
    } else if (part_passed(*p, &missing)) {
        p->result = outcome::pass;
    } else {
        // Nothing failed, but the output is incomplete or has too many lines; with one send line
        // short, the message says 4 of 5 lines.
        p->result = outcome::error;
        p->message = "no verdict from pt: saw " + missing;
    }
}

// Feeds one line to the running part and moves idx on as parts end. parts needs plan->count
// entries, and the caller must have begun the part at idx 0, since only later ones are begun here.
void plan_line(part_state *const parts[], const key_plan *plan, int *idx, const std::string &gbk,
               double now)
{
    // All parts are judged; the line is kept in the last one's log and cannot alter its verdict.
    if (*idx >= plan->count) {
        size_t ignored = 0;
        parts[plan->count - 1]->lines.push_back(gbk_to_utf8(gbk, &ignored));
        return;
    }
    line_fit fit = part_line(parts[*idx], gbk, plan, *idx);
    // A later test has started without the current one printing an ending line, so the current
    // part is judged on what it has. Going from index 0 to 2, the part at 1 is begun and judged as
    // an error in passing.
    if (fit == L_NEXT) {
        int j = plan_next_start(plan, *idx, gbk);
        part_judge(parts[*idx], now, "");
        for (int k = *idx + 1; k < j; ++k) {
            part_begin(parts[k], plan->parts[k], now);
            part_judge(parts[k], now, "pt printed nothing of this test");
        }
        *idx = j;
        part_begin(parts[j], plan->parts[j], now);
        // This cannot give L_NEXT again, because the line is known to match a rule of part j. It
        // can give L_ENDS, as a missing-port line both starts and ends its test.
        fit = part_line(parts[j], gbk, plan, j);
    }
    if (fit == L_ENDS) {
        part_judge(parts[*idx], now, "");
        // The next part begins at the moment this one ends, so the wait before its first line
        // counts as its own time. After the last part, idx equals plan->count.
        if (++*idx < plan->count) part_begin(parts[*idx], plan->parts[*idx], now);
    }
}

// The menu prompt closes the whole plan. Tests whose rules have no ending line get their normal
// verdict here, and parts not yet reached become errors. With idx then at plan->count, another
// prompt does nothing.
void plan_prompt(part_state *const parts[], const key_plan *plan, int *idx, double now)
{
    if (*idx >= plan->count) return;
    part_judge(parts[*idx], now, "");
    for (int k = *idx + 1; k < plan->count; ++k) {
        part_begin(parts[k], plan->parts[k], now);
        part_judge(parts[k], now, "pt went back to its menu before this test ran");
    }
    *idx = plan->count;
}
