// The figures the station reads from pt's lines, a profile's limits and how they change a
// verdict: every measurement of the table read from the lines that carry it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "good_runs.h"
#include "measure.h"
#include "profile.h"
#include "pty_session.h"
#include "sha256.h"

namespace
{

// Splits on '\n' and gives each line in GBK, without its newline. Empty lines inside the text are
// kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b", and an empty text gives
// no lines at all.
std::vector<std::string> lines_of(const std::string &utf8)
{
    std::vector<std::string> out;
    size_t b = 0;
    while (b < utf8.size()) {
        size_t e = utf8.find('\n', b);
        // A last line without a newline runs to the end of the text; b then becomes size + 1,
        // which ends the loop.
        if (e == std::string::npos) e = utf8.size();
        bool ok = false;
        out.push_back(to_gbk(utf8.substr(b, e - b), &ok));
        // A line that cannot be converted fails the test here, so that a slip in a sample text is
        // not taken for a fault of the judge.
        EXPECT_TRUE(ok);
        b = e + 1;
    }
    return out;
}

// The test as the judge sees it from its lines, judged, and its figures.
struct measured {
    part_state part;
    // Keyed by the measurement's name in the table; a name that is absent means no figure was
    // read, which differs from a figure of 0.
    std::map<std::string, double> values;
    // Filled by measure_part: what it says of figures printed more than once, empty when there
    // were none.
    std::string twice;
};

// Plays the whole run of one key without a device: the plan is begun, each line is fed to it, then
// the prompt, and only then are the figures taken from the part. The last argument must match the
// form the lines were printed in, since the plan is begun with it.
measured measure(test_kind kind, const std::string &utf8, alarm_form form = alarm_form::loop)
{
    measured m;
    const key_plan *plan = plan_for_key(kind_table[kind].key);
    // The run writes its state through this pointer straight into m, so m.part holds the verdict
    // by the time measure_part reads it.
    part_state *parts[] = {&m.part};
    plan_run run;
    plan_begin(&run, plan, parts, 0, form);
    for (const std::string &l : lines_of(utf8))
        plan_line(&run, l, form == alarm_form::trigger ? 5 : 1);
    plan_prompt(&run, 6);
    std::vector<measurement> out;
    measure_part(m.part, &out, &m.twice);
    for (const measurement &x : out) {
        // Checked before the assignment below, because the map would silently keep the last of two
        // equal names.
        EXPECT_EQ(m.values.count(x.name), 0u) << x.name << " measured twice";
        m.values[x.name] = x.value;
        // The name must be a row of the table, as the pointer found is followed unchecked; the
        // unit reported has to be that row's own.
        EXPECT_EQ(x.unit, find_measure(x.name)->unit);
    }
    return m;
}

// Five cycles, three passed and two failed, without the line that closes the run. Each case
// appends its own: either pt's totals, or a plain failure line that leaves the cycles to be
// counted. Both must come to 3 and 2.
const std::string ALARM1_FAILING =
    "报警输入1,报警输出1测试成功.\n"
    "报警输入1,报警输出1测试失败,alarm_in.value应为触发:1.\n"
    "报警输入1,报警输出1测试成功.\n"
    "报警输入1,报警输出1测试失败,alarm_in.value应为触发:1.\n"
    "报警输入1,报警输出1测试成功.\n"
    "\n================报警输入1,报警输出1测试结束================\n";

// Repeats the text n times. The text may hold several lines: the front-end case repeats a pair
// five times and so expects 10 passes, the restore case a single line five times and expects 5.
std::string pins(const char *line, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// One run of pt with what must be read from it. The figures may be a subset: one that is read but
// not listed is not reported, so a case need name only what it is about.
struct figure_case {
    const char *name;
    test_kind kind;
    std::string utf8;
    outcome verdict;
    std::map<std::string, double> figures; // each must be read, with this value
    alarm_form form = alarm_form::loop;
};

std::vector<figure_case> figure_cases()
{
    using enum pt_test;
    const std::string front = "\n================前端芯片复位引脚测试开始================\n" +
                              pins("前端芯片复位引脚测试成功，读取front_data.value = 1\n"
                                   "前端芯片复位引脚测试成功，读取front_data.value = 0\n",
                                   5) +
                              "\n================前端芯片复位引脚测试结束================\n";
    const std::string restore =
        "\n=================恢复设备缺省参数引脚测试开始=================\n" +
        pins("恢复设备缺省参数引脚测试成功.Read value = 1\n", 5) +
        "\n=================恢复设备缺省参数引脚测试结束=================\n";
    // Between them the rows must list each measurement of the table, or the test using them fails
    // at its end. The substr calls drop 24 bytes from each end of the good RS485 run, so that
    // other hand-over lines can take their place; a change to that sample's first or last line has
    // to be followed here. In the rtc row the advance is last minus first: 1402665503 - 1402665498
    // = 5, over six readings.
    return {
        {"sd",
         SD,
         good::SD,
         outcome::pass,
         {{"sd.size_gb", 7.43},
          {"sd.free_gb", 7.25},
          {"sd.write_mbps", 84.3},
          {"sd.read_mbps", 97.81},
          {"sd.tested_mb", 10},
          {"sd.errors", 0}}},
        {"sd losing data",
         SD,
         "SD[/dev/mmc01]测试开始.\n磁盘分区大小:0.50(G)\n磁盘剩余空间:0.01(G)\n##########"
         "\n磁盘写入速度:0.80(M/S)\n##########\n磁盘读取速度:1234.56(M/S)\n"
         "SD盘完成10(M)读写数据测试,错误数据1044480(8bit)\n\nSD[/dev/mmc01]测试完毕.\n",
         outcome::fail,
         {{"sd.size_gb", 0.5},
          {"sd.free_gb", 0.01},
          {"sd.write_mbps", 0.8},
          {"sd.read_mbps", 1234.56},
          {"sd.errors", 1044480}}},
        {"rs485 with the main application answering",
         RS485,
         "rs485 released\n" + good::RS485.substr(24, good::RS485.size() - 48) +
             "rs485 taken back\n",
         outcome::pass,
         {{"rs485.sent", 5},
          {"rs485.send_failures", 0},
          {"rs485.errors", 0},
          {"rs485.hand_over", 1}}},
        {"rs485 with the main application down",
         RS485,
         good::RS485,
         outcome::pass,
         {{"rs485.hand_over", 0}}},
        {"rs485 sends failing",
         RS485,
         "rs485 released\n485设备打开成功.\n==============485测试开始==============\n"
         "RS485发送失败...\nRS485发送成功....\nRS485发送失败...\n"
         "==============485测试完毕==============\n测试总计:错误次数2\nrs485 taken back\n",
         outcome::fail,
         {{"rs485.sent", 1},
          {"rs485.send_failures", 2},
          {"rs485.errors", 2},
          {"rs485.hand_over", 1}}},
        {"rs485 hand-over command missing",
         RS485,
         "sh: setSerial485Status: not found\n" + good::RS485.substr(24, good::RS485.size() - 48) +
             "sh: setSerial485Status: not found\n",
         outcome::pass,
         {{"rs485.hand_over", 0}}},
        {"rtc",
         RTC,
         good::RTC,
         outcome::pass,
         {{"rtc.readings", 6},
          {"rtc.first", 1402665498},
          {"rtc.last", 1402665503},
          {"rtc.advanced", 5}}},
        {"rtc stopped",
         RTC,
         "\n############RTC测试开始##############\n2014-06-13 13:18:18\n2014-06-13 13:18:18\n"
         "RTC测试失败\n",
         outcome::fail,
         {{"rtc.readings", 2}, {"rtc.advanced", 0}}},
        {"alarm loop",
         ALARM1,
         good::ALARM1_LOOP,
         outcome::pass,
         {{"alarm1.passes", 5}, {"alarm1.failures", 0}}},
        // pt's own count, printed on failure, stands over the lines counted.
        {"alarm with pt's totals",
         ALARM1,
         ALARM1_FAILING + "!!!报警输入1,报警输出1测试成功-3-次，失败-2-次!!!\n",
         outcome::fail,
         {{"alarm1.passes", 3}, {"alarm1.failures", 2}}},
        {"alarm without pt's totals: counted from its cycle lines",
         ALARM1,
         ALARM1_FAILING + "报警输入和输出1测试失败!\n",
         outcome::fail,
         {{"alarm1.passes", 3}, {"alarm1.failures", 2}}},
        {"alarm pairs of key 2",
         ALARM2,
         good::ALARM1_LOOP + "报警输入2,报警输出2测试成功.\n报警输入2,报警输出2测试成功.\n"
                             "报警输入2,报警输出2测试失败,alarm_in.value应为非触发:0.\n"
                             "报警输入2,报警输出2测试成功.\n报警输入2,报警输出2测试成功.\n"
                             "\n================报警输入2,报警输出2测试结束================\n"
                             "!!!报警输入2,报警输出2测试成功-4-次，失败-1-次!!!\n",
         outcome::fail,
         {{"alarm1.passes", 5},
          {"alarm1.failures", 0},
          {"alarm2.passes", 4},
          {"alarm2.failures", 1}}},
        {"front-end reset pin",
         FRONT_RESET,
         front + "!!!测试完全成功!!!\n",
         outcome::pass,
         {{"front_pin.passes", 10}, {"front_pin.failures", 0}}},
        {"front-end reset pin failing, pt's totals",
         FRONT_RESET,
         front + "总计:成功次数=9,失败次数=1\n",
         outcome::fail,
         {{"front_pin.passes", 9}, {"front_pin.failures", 1}}},
        {"restore pin",
         RESTORE,
         restore + "!!!测试完全成功!!!\n",
         outcome::pass,
         {{"restore_pin.passes", 5}, {"restore_pin.failures", 0}}},
        {"restore pin failing, counted",
         RESTORE,
         "\n=================恢复设备缺省参数引脚测试开始=================\n"
         "恢复设备缺省参数引脚测试成功.Read value = 1\n恢复设备缺省参数引脚测试失败\n",
         outcome::fail,
         {{"restore_pin.passes", 1}, {"restore_pin.failures", 1}}},
        {"board report",
         INFO,
         good::INFO,
         outcome::pass,
         {{"board.frontend", 5},
          {"board.ir", 1},
          {"board.lens", 0},
          {"board.wifi", 0},
          {"board.audio", 1},
          {"board.local_output", 0}}},
    };
}

} // namespace

TEST(StationMeasure, EveryFigureReadFromTheLinesThatCarryIt)
{
    // Names whose value was compared in some case. It outlives the loop because the coverage check
    // after it is over all cases together.
    std::set<std::string> seen;
    for (const figure_case &c : figure_cases()) {
        SCOPED_TRACE(c.name);
        measured m = measure(c.kind, c.utf8, c.form);
        EXPECT_EQ(m.part.result, c.verdict) << m.part.message;
        EXPECT_EQ(m.twice, "");
        for (const auto &[name, value] : c.figures) {
            // Ends the whole test, not just this case, if the figure is missing; otherwise
            // operator[] below would insert a 0, and a case expecting 0 would pass without a
            // figure having been read.
            ASSERT_EQ(m.values.count(name), 1u) << name;
            EXPECT_DOUBLE_EQ(m.values[name], value) << name;
            seen.insert(name);
        }
    }
    // Each row of the table is read from pt's lines by some case above.
    for (const measure_row &r : measure_table)
        EXPECT_EQ(seen.count(r.name), 1u) << r.name << " is read by no case";
}

TEST(StationMeasure, AFigureNotPrintedOrPrintedTwiceIsNoMeasurement)
{
    using enum pt_test;
    // Two speeds: which one the card has is not known.
    std::string twice = good::SD;
    // Finds the newline in front of the read speed. The inserted text starts with a newline and
    // has none at its end, so the one found here closes it and the second write speed stands on a
    // line of its own.
    size_t at = twice.find("\n磁盘读取速度");
    twice.insert(at, "\n磁盘写入速度:0.80(M/S)");
    measured m = measure(SD, twice);
    EXPECT_EQ(m.values.count("sd.write_mbps"), 0u);
    EXPECT_NE(m.twice.find("sd.write_mbps printed 2 times"), std::string::npos) << m.twice;
    // Only that it is no pass is fixed here, not which of the other outcomes it is.
    EXPECT_NE(m.part.result, outcome::pass);
    // A speed with one decimal is no line of pt's: no figure, and the test is no pass.
    std::string one_decimal = good::SD;
    // Five characters give way to four, "84.30" to "84.3". The value is the same number, so only
    // the form of the line can be what makes it unread.
    one_decimal.replace(one_decimal.find("84.30"), 5, "84.3");
    m = measure(SD, one_decimal);
    EXPECT_EQ(m.values.count("sd.write_mbps"), 0u);
    EXPECT_EQ(m.part.result, outcome::error);
    // The trigger form prints no cycles: nothing to count.
    m = measure(ALARM1, good::ALARM1_TRIGGER, alarm_form::trigger);
    EXPECT_EQ(m.part.result, outcome::pass) << m.part.message;
    // A pass with no figures is legitimate, which is why a profile asking for alarm1.passes with
    // the trigger form has to be refused when it is read.
    EXPECT_TRUE(m.values.empty());
}

namespace
{

// A profile's text and what parse_profile must say of it, the message starting with file, line and
// column.
struct profile_case {
    const char *text;
    const char *fault; // the start of the message, or "" when the profile is good
};

} // namespace

TEST(StationProfile, ReadWholeAndEachFaultNamedByLineAndColumn)
{
    // Lines and columns count from 1, and leading blanks count too: "  speed" is at 2:3. A bad
    // number is named where it starts, not at the offending character, so "2,0" gives column 18; a
    // missing one is named just past the line's end, column 17 after the 16 characters of
    // "sd.write_mbps >=".
    const profile_case cases[] = {
        {"# a line's profile\nkeys 0n\n\nsd.write_mbps >= 2.0\n  board.frontend == 5 # a C2\n"
         "rtc.advanced>=5\nrs485.hand_over == 1\nsd.errors <= 0\nsd.free_gb > -1.5\n",
         ""},
        {"keys 0\nsd.write_mbsp >= 2.0\n", "p:2:1: unknown measurement sd.write_mbsp"},
        {"keys 0\n  speed >= 2.0\n", "p:2:3: unknown setting speed"},
        {"keys 0\nsd.write_mbps => 2.0\n", "p:2:15: a limit needs"},
        {"keys 0\nsd.write_mbps >= 2,0\n", "p:2:18: a limit is a decimal number"},
        {"keys 0\nsd.write_mbps >= 2.\n", "p:2:18: a limit is a decimal number"},
        {"keys 0\nsd.write_mbps >= 1e3\n", "p:2:18: a limit is a decimal number"},
        {"keys 0\nsd.write_mbps >=\n", "p:2:17: a limit is a decimal number"},
        {"keys 0\nsd.write_mbps >= 2 3\n", "p:2:20: more on the line"},
        {"keys 0q\n", "p:1:7: key 'q' runs no test"},
        {"keys 0\nkeys 1\n", "p:2:1: keys given twice"},
        {"keys\n", "p:1:5: keys needs a value"},
        {"alarm-form sometimes\n", "p:1:12: alarm-form is loop or trigger"},
        {"keys 4\nsd.write_mbps >= 2.0\n", "p:2:1: no test of the keys 4 measures sd.write_mbps"},
        {"keys 1\nalarm-form trigger\nalarm1.passes >= 5\n", "p:3:1: no test of the keys 1"},
        {"keys 0\nsd.write_mbps >= 2.0 \xe2\x89\xa5\n", "p:2:22: a profile is ASCII text"},
        {"keys 0\n=\n", "p:2:1: a setting or a measurement's name expected"},
    };
    for (const profile_case &c : cases) {
        SCOPED_TRACE(c.text);
        station_options o;
        std::string why = parse_profile("p", c.text, &o);
        // rfind from position 0 can match only at the start, so this is a prefix test and the rows
        // may leave off the end of a message.
        EXPECT_EQ(why.rfind(c.fault, 0), 0u) << why;
        if (*c.fault == '\0') {
            EXPECT_EQ(o.keys, "0n");
            ASSERT_EQ(o.profile.limits.size(), 6u);
            // A limit's text is rebuilt with single spaces around the operator, as
            // "rtc.advanced>=5" shows below, while the number stays as written: 2.0 does not
            // become 2.
            EXPECT_EQ(o.profile.limits[0].text, "sd.write_mbps >= 2.0");
            EXPECT_EQ(o.profile.limits[2].text, "rtc.advanced >= 5");
            EXPECT_EQ(o.profile.limits[5].bound, -1.5);
            // The checksum is over the text exactly as given, comments and blank lines included,
            // so two profiles with the same limits can differ in it.
            EXPECT_EQ(o.profile.sha256, sha256_hex(c.text));
        }
    }
}

TEST(StationProfile, TheCommandLineAndTheProfileNeverBothSayTheKeys)
{
    station_options o;
    // Stands for --keys on the command line; the flag alone is enough for the profile's setting to
    // be refused.
    o.keys_given = true;
    EXPECT_EQ(parse_profile("p", "keys 0\n", &o).rfind("p:1:1: keys given here and with --keys", 0),
              0u);
    station_options f;
    f.alarm_given = true;
    EXPECT_EQ(parse_profile("p", "alarm-form trigger\n", &f)
                  .rfind("p:1:1: alarm-form given here and with --alarm-form", 0),
              0u);
    // The refused setting must leave no trace: the form is still what it was before the profile
    // was read.
    EXPECT_EQ(f.alarm, alarm_form::loop);
}

TEST(StationProfile, EachOperatorAtItsBound)
{
    struct op_case {
        const char *text;
        bool below, at, above; // kept for bound - 1, bound, bound + 1
    };
    // These texts have neither a keys line nor a final newline, and both must be accepted. Three
    // values around the bound tell all six operators apart; the bound itself separates >= from >
    // and <= from <.
    const op_case cases[] = {
        {"sd.errors >= 5", false, true, true},  {"sd.errors > 5", false, false, true},
        {"sd.errors <= 5", true, true, false},  {"sd.errors < 5", true, false, false},
        {"sd.errors == 5", false, true, false}, {"sd.errors != 5", true, false, true},
    };
    for (const op_case &c : cases) {
        station_options o;
        ASSERT_EQ(parse_profile("p", c.text, &o), "") << c.text;
        const limit &l = o.profile.limits.at(0);
        EXPECT_EQ(within_limit(l, 4), c.below) << c.text;
        EXPECT_EQ(within_limit(l, 5), c.at) << c.text;
        EXPECT_EQ(within_limit(l, 6), c.above) << c.text;
    }
}

namespace
{

// Crosses a verdict of pt's with lines that keep the limit, break it, or carry no usable figure.
struct verdict_case {
    const char *name;
    const char *profile;
    outcome pt_said;
    std::string utf8; // the SD test's lines
    outcome verdict;
    const char *message; // a part of the message
};

} // namespace

// A limit can turn a pass into a failure or an error; never anything into a pass.
TEST(StationLimits, ALimitNeverMakesAPass)
{
    std::string slow = good::SD;
    // Two decimals are kept, unlike in the one-decimal test above, so the line is still read and
    // gives 0.8, below the limit of 2.0.
    slow.replace(slow.find("84.30"), 5, "0.80");
    std::string two_speeds = good::SD;
    two_speeds.insert(two_speeds.find("\n磁盘读取速度"), "\n磁盘写入速度:0.80(M/S)");
    // A missing or doubled figure turns a pass into an error, since the limit could not be
    // checked, but a failure stays a failure with pt's own message. An empty text feeds no lines,
    // so nothing is measured.
    const verdict_case cases[] = {
        {"kept", "sd.write_mbps >= 2.0", outcome::pass, good::SD, outcome::pass, ""},
        {"not kept", "sd.write_mbps >= 2.0", outcome::pass, slow, outcome::fail,
         "sd.write_mbps = 0.8 MB/s, outside the limit sd.write_mbps >= 2.0"},
        {"not kept by a failed test", "sd.write_mbps >= 2.0", outcome::fail, slow, outcome::fail,
         "outside the limit"},
        {"kept by a failed test", "sd.write_mbps >= 2.0", outcome::fail, good::SD, outcome::fail,
         "pt's failure"},
        {"kept by a test in error", "sd.write_mbps >= 2.0", outcome::error, good::SD,
         outcome::error, "station's error"},
        {"no figure for a passed test", "sd.write_mbps >= 2.0", outcome::pass, "", outcome::error,
         "no figure for the profile's limit sd.write_mbps >= 2.0: pt did not print it"},
        {"no figure for a failed test", "sd.write_mbps >= 2.0", outcome::fail, "", outcome::fail,
         "pt's failure"},
        {"a figure printed twice for a passed test", "sd.write_mbps >= 2.0", outcome::pass,
         two_speeds, outcome::error,
         "no figure for the profile's limit sd.write_mbps >= 2.0: sd.write_mbps printed 2 times"},
    };
    for (const verdict_case &c : cases) {
        SCOPED_TRACE(c.name);
        station_options o;
        ASSERT_EQ(parse_profile("p", std::string("keys d\n") + c.profile + "\n", &o), "");
        measured m = measure(pt_test::SD, c.utf8);
        test_record t{'d', 1, m.part, "", {}, "", false, false, false};
        // The verdict as pt gave it, whatever the lines were.
        t.part.result = c.pt_said;
        // A distinct message for each verdict shows whether take_measurements left it alone or put
        // the limit's in its place.
        t.part.message = c.pt_said == outcome::fail    ? "pt's failure"
                         : c.pt_said == outcome::error ? "station's error"
                                                       : "";
        take_measurements(&t, o);
        EXPECT_EQ(t.part.result, c.verdict) << t.part.message;
        EXPECT_NE(t.part.message.find(c.message), std::string::npos) << t.part.message;
        // Copied before the second call, which works on the same record; a limit applied again
        // would show as a changed message.
        std::string once = t.part.message;
        take_measurements(&t, o); // once only: a limit is not applied twice
        EXPECT_EQ(t.part.message, once);
    }
}

TEST(StationLimits, AHandOverNotAnsweredIsAWarningAndWithItsLimitAFailure)
{
    // The good RS485 run has a hand-over figure of 0 and still passes. Without a limit that is
    // only a warning; with the limit 0 == 1 does not hold and the pass becomes a failure. The
    // warning must be there both times.
    for (const char *profile : {"", "rs485.hand_over == 1"}) {
        station_options o;
        ASSERT_EQ(parse_profile("p", std::string("keys 3\n") + profile + "\n", &o), "");
        measured m = measure(pt_test::RS485, good::RS485);
        ASSERT_EQ(m.part.result, outcome::pass) << m.part.message;
        test_record t{'3', 1, m.part, "", {}, "", false, false, false};
        take_measurements(&t, o);
        EXPECT_NE(t.warning.find("connect failre errno=111"), std::string::npos) << t.warning;
        // A profile that is not an empty string has a non-zero first character, so this picks the
        // failure just for the run with the limit.
        EXPECT_EQ(t.part.result, *profile ? outcome::fail : outcome::pass) << t.part.message;
    }
}

TEST(StationMeasure, ValuesAsTheRecordsWriteThem)
{
    // Values are written in full, without trailing zeros or an exponent: printf's %g would turn
    // the long one below into 1.40267e+09 and the smallest into 1e-06.
    EXPECT_EQ(measure_value_text(84.3), "84.3");
    EXPECT_EQ(measure_value_text(10), "10");
    EXPECT_EQ(measure_value_text(-1.5), "-1.5");
    EXPECT_EQ(measure_value_text(1402665498), "1402665498");
    EXPECT_EQ(measure_value_text(0.000001), "0.000001");
    // The checksum the records give of a profile is what sha256sum prints.
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 1000 bytes fill fifteen 64-byte blocks and leave 40 over, so this also covers carrying the
    // state from block to block, which "abc", fitting in one, does not.
    EXPECT_EQ(sha256_hex(std::string(1000, 'a')),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}
