// Hostile boards: the station on its pseudo-terminal against a scripted pt (fake_pt) that
// prints what a broken, rebooting or lying board would. None may pass; the good boards beside
// them must.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake_pt_script.h"
#include "good_runs.h"
#include "pty_session.h"
#include "run.h"
#include "scratch.h"

namespace
{

// One step of a key's answer: bytes (UTF-8, made GBK), raw bytes, or a pause.
struct piece {
    // Used only when `raw` is empty.
    std::string utf8;
    // Goes out unconverted, for bytes that are no valid text, such as a lone ff.
    std::string raw;
    long repeat = 1;
    // The pause comes before the piece's bytes, and a piece without bytes is a pause alone.
    long sleep_ms = 0;
};

struct key_answer {
    // fake_pt picks the answer by the first character of the typed line, so one character is
    // enough.
    char key;
    std::vector<piece> pieces; // the prompt follows unless `prompt` is false
    // False in two cases: the pieces hold the prompt themselves, so that more text can follow it,
    // or the board is never to prompt again.
    bool prompt = true;
};

// The tables fill this by position, so a new field belongs at the end, with a default. The
// pointers are not copies: what they point to must outlive the board and each copy of it.
struct board {
    // Also becomes the name of the board's test, so two boards must differ in more than spaces and
    // punctuation.
    const char *name;
    std::vector<std::string> options; // the station's, before --
    std::vector<key_answer> answers;
    // PASS, FAIL or ERROR. The expected exit status is derived from it too.
    const char *verdict;         // the summary's first word
    const char *message;         // a part of the summary line, or ""
    long boot_lines = 0;         // kernel lines before pt's banner
    const char *after_quit = ""; // what pt prints after q, before it ends (UTF-8)
    const char *profile = "";    // the station's profile, when it has one
};

// Turns a board into the text that fake_pt reads. Order matters: fake_pt adds an out, repeat or
// sleep line to the last key section opened, or to what it prints at start when there is none yet.
std::string script_of(const board &b)
{
    std::string s;
    // Stands before the start line so that the kernel's lines come out ahead of the banner. After
    // a key line it would become part of that key's answer.
    if (b.boot_lines > 0)
        s += "repeat " + std::to_string(b.boot_lines) + " " +
             hex_of("[    1.000000] a boot message of the kernel\n") + "\n";
    s += "start " + hex_of(gbk_of(good::BANNER + good::PROMPT)) + "\n";
    // The key here is the line feed itself, which fake_pt uses for an empty line. The board
    // answers a bare Enter with a new prompt.
    s += "key \n";
    s += "out " + hex_of(gbk_of(good::PROMPT)) + "\n";
    // No prompt follows in this section, because fake_pt plays it and then ends.
    s += "key q\n";
    if (*b.after_quit != '\0') s += "out " + hex_of(gbk_of(b.after_quit)) + "\n";
    for (const key_answer &a : b.answers) {
        s += std::string("key ") + a.key + "\n";
        for (const piece &p : a.pieces) {
            if (p.sleep_ms > 0) s += "sleep " + std::to_string(p.sleep_ms) + "\n";
            // Text is converted to the GBK that pt prints, while raw bytes stay as they are.
            std::string bytes = p.raw.empty() ? gbk_of(p.utf8) : p.raw;
            // A pause alone has its sleep line by now and needs no out line.
            if (bytes.empty()) continue;
            // A repeat keeps the script small: 50000 times 1234567890 is one short line here and
            // 500000 bytes from the board. fake_pt reads a script line into a buffer of 1 MiB,
            // which the bytes written out as hex could fill.
            s += p.repeat > 1 ? "repeat " + std::to_string(p.repeat) + " " : "out ";
            s += hex_of(bytes) + "\n";
        }
        if (a.prompt) s += "out " + hex_of(gbk_of(good::PROMPT)) + "\n";
    }
    return s;
}

// What one run of the station left behind: its output and status, the last line of its output, and
// the time it took.
struct station_run {
    run_result r;
    // Keeps its line feed when the output ended with one.
    std::string summary;
    double seconds = 0;
};

// Returns nothing because ASSERT_NE needs a void function. A failed open ends only this function;
// the caller goes on and the test is marked as failed.
void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The station against the board; `records` (when given) holds the run's files and `extra`
// are more options of the station.
station_run run_station(const board &b, const std::string &keys, const std::string &wrapper = "",
                        const scratch_dir *records = nullptr,
                        const std::vector<std::string> &extra = {})
{
    // Serves when the caller wants no records. With `records` the script and the profile go into
    // the caller's directory, which is still there after the run, so the test can read the files.
    scratch_dir own("hostile");
    const scratch_dir &dir = records != nullptr ? *records : own;
    std::string script = dir.file("script");
    write_file(script, script_of(b));
    std::vector<std::string> argv = {PTSTATION};
    // Empty keys leave the option out altogether, for a profile that names the keys itself.
    if (!keys.empty()) argv.insert(argv.end(), {"--keys", keys});
    argv.insert(argv.end(), b.options.begin(), b.options.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (*b.profile != '\0') {
        write_file(dir.file("profile"), b.profile);
        // The traceability test hashes this same file afterwards, so its name is shared with that
        // test.
        argv.insert(argv.end(), {"--profile", dir.file("profile")});
    }
    // What follows -- is the command the station runs on its pseudo-terminal, so the station's own
    // options have to be in place before this.
    argv.insert(argv.end(), {"--", FAKE_PT, script});
    std::string path = PTSTATION;
    if (!wrapper.empty()) {
        // timeout(1): TERM to the station after the given seconds.
        argv.insert(argv.begin(), {"timeout", "-s", "TERM", wrapper});
        // The station's path stays in argv behind the inserted words, as the command for timeout
        // to run: timeout -s TERM 1.5, then the station and its options.
        path = "/usr/bin/timeout";
    }
    run_options opt;
    opt.timeout_s = 120;
    // A steady clock, so a change of the system's time during the run cannot distort the duration.
    auto t0 = std::chrono::steady_clock::now();
    station_run out;
    out.r = run_program(path, argv, opt);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The search starts before the last byte, so that the final line feed is not taken for the
    // start of the summary. For "a\nPASS x\n", 9 bytes long, it starts at 7 and finds the line
    // feed at 1, which gives "PASS x\n". Output of one byte or none starts at 0, since size() - 2
    // would wrap around.
    size_t nl = out.r.out.rfind('\n', out.r.out.size() > 1 ? out.r.out.size() - 2 : 0);
    out.summary = nl == std::string::npos ? out.r.out : out.r.out.substr(nl + 1);
    return out;
}

piece text(const std::string &utf8)
{
    return {utf8, "", 1, 0};
}
// A large output is given as a short pattern and a count, so neither the table nor the script has
// to hold it in full.
piece raw(const std::string &bytes, long repeat = 1)
{
    return {"", bytes, repeat};
}
// Both byte fields stay empty, so script_of writes just a sleep line for it.
piece pause_ms(long ms)
{
    return {"", "", 1, ms};
}

// Carries the kernel's time stamp and reports nothing bad. Boards that print it within a test,
// after the prompt or after q must still pass.
const std::string KERNEL_LINE = "[   12.345678] usb 1-1: new high-speed USB device number 2\n";
// RTC_HEAD and RTC_TAIL together are exactly good::RTC, cut after the first stamp so that a test
// can put something in between.
const std::string RTC_HEAD = "\n############RTC测试开始##############\n2014-06-13 13:18:18\n";
// The last line takes 16 bytes in UTF-8: 3 for rtc, 12 for the four Chinese characters and 1 for
// the line feed. Tests cut it off with size() - 16 to write another verdict line, so that number
// depends on this text.
const std::string RTC_TAIL = "2014-06-13 13:18:19\n2014-06-13 13:18:20\n2014-06-13 13:18:21\n"
                             "2014-06-13 13:18:22\n2014-06-13 13:18:23\nrtc测试成功\n";

// Changes the first match only. A missing `from` is reported, because the unchanged text would be
// a good board under a bad board's name.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Six copies of one stamp, for example, make a clock that stands still, with an advance of 0 where
// the limit asks for 5.
std::string repeated(const std::string &line, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// An array with static storage, so the boards can keep a pointer to it.
const char SPEED_LIMITS[] = "sd.write_mbps >= 2.0\nsd.read_mbps >= 2.0\n";

// The boards are copied and used after this function has returned. Their plain pointers may
// therefore refer to string literals or to constants of the namespace, as KERNEL_LINE.c_str()
// does, but never to a string local to this function.
std::vector<board> boards()
{
    // After the message come boot lines, text after q and profile, so a board with only a profile
    // still spells out 0 and "". A failure text of pt before the prompt is expected to give FAIL;
    // after the prompt or after q it gives ERROR. In the slow card, 84.30 becomes 0.80 while pt's
    // own lines still report success, and the limit of 2.0 alone turns the run into FAIL.
    return {
        // Good boards: the controls.
        {"good rtc", {}, {{'4', {text(good::RTC)}}}, "PASS", ""},
        {"good rtc after a boot of 200000 lines",
         {},
         {{'4', {text(good::RTC)}}},
         "PASS",
         "",
         200000},
        {"good key 0", {}, {{'0', {text(good::KEY0)}}}, "PASS", ""},
        {"good trigger form after its pulses",
         {"--alarm-form", "trigger"},
         {{'1', {pause_ms(3300), text(good::ALARM1_TRIGGER)}}},
         "PASS",
         ""},
        {"good rtc with kernel messages in the middle",
         {},
         {{'4', {text(RTC_HEAD + KERNEL_LINE + RTC_TAIL)}}},
         "PASS",
         ""},
        {"good boards with a kernel message right after the prompt",
         {},
         {{'4', {text(good::RTC + good::PROMPT + KERNEL_LINE)}, false}, {'n', {text(good::INFO)}}},
         "PASS",
         ""},

        // Lines after a verdict.
        {"a failure after the pass", {}, {{'4', {text(good::RTC + "RTC测试失败\n")}}}, "FAIL", ""},
        {"a driver error after the pass",
         {},
         {{'4', {text(good::RTC + "<PT> ERR:ioctl error errno=5 \n")}}},
         "FAIL",
         ""},
        {"one byte ff after the pass", {}, {{'4', {text(good::RTC), raw("\xff\n")}}}, "ERROR", ""},
        {"a second copy of the test", {}, {{'4', {text(good::RTC + good::RTC)}}}, "ERROR", ""},
        {"another test's verdict after the pass",
         {},
         {{'4', {text(good::RTC + "!!!485测试全部成功!!!\n")}}},
         "ERROR",
         ""},
        {"a failure printed after the prompt",
         {},
         {{'4', {text(good::RTC + good::PROMPT + "RTC测试失败\n")}, false},
          {'n', {text(good::INFO)}}},
         "ERROR",
         "after pt's prompt"},
        {"key 0: the alarm's failure one line after its verdict",
         {},
         {{'0', {text(good::ALARM1_LOOP + "RTC测试失败\n" + good::RS485 + good::RTC + good::SD)}}},
         "FAIL",
         ""},
        {"key 0: a failure after the last verdict",
         {},
         {{'0', {text(good::KEY0 + "<PT> ERR:sd_test_rw:NULL == dev_name\n")}}},
         "FAIL",
         ""},
        {"key 0: a retake reply that is a failure of pt",
         {},
         {{'0',
           {text(good::ALARM1_LOOP + good::RS485 + "\nRS485发送失败...\n" + good::RTC +
                 good::SD)}}},
         "FAIL",
         ""},

        // Verdicts not alone.
        {"a failure whose line end was lost",
         {},
         {{'4',
           {text(RTC_HEAD + RTC_TAIL.substr(0, RTC_TAIL.size() - 16) +
                 "RTC测试失败rtc测试成功\n")}}},
         "FAIL",
         ""},
        {"a driver error before the verdict on its line",
         {},
         {{'4',
           {text(RTC_HEAD + RTC_TAIL.substr(0, RTC_TAIL.size() - 16) +
                 "<PT> ERR:ioctl error errno=5 rtc测试成功\n")}}},
         "FAIL",
         ""},
        {"something else before the verdict on its line",
         {},
         {{'4', {text(RTC_HEAD + RTC_TAIL.substr(0, RTC_TAIL.size() - 16) + "xrtc测试成功\n")}}},
         "ERROR",
         ""},

        // The alarm test's forms.
        {"the alarm verdict alone from a loop board",
         {},
         {{'1', {text(good::ALARM1_TRIGGER)}}},
         "ERROR",
         ""},
        {"the trigger form's verdict at once",
         {"--alarm-form", "trigger"},
         {{'1', {text(good::ALARM1_TRIGGER)}}},
         "ERROR",
         "sooner than"},
        {"loop lines from a board given as trigger form",
         {"--alarm-form", "trigger"},
         {{'1', {pause_ms(3300), text(good::ALARM1_LOOP)}}},
         "ERROR",
         ""},

        // The board left pt.
        {"a panic and a reboot between two tests",
         {},
         {{'4',
           {text(good::RTC + "[   20.000000] Kernel panic - not syncing: Fatal exception\n" +
                 "U-Boot 2010.06 (Jan 01 2014)\n" + good::BANNER)}},
          {'n', {text(good::INFO)}}},
         "ERROR",
         "the board left pt: \"[   20.000000] Kernel panic"},
        {"pt's banner again within a test",
         {},
         {{'4', {text(RTC_HEAD + good::BANNER + RTC_TAIL)}}},
         "ERROR",
         "banner"},
        {"a kernel panic right after the prompt",
         {},
         {{'4',
           {text(good::RTC + good::PROMPT + "[   30.000000] Kernel panic - not syncing\n")},
           false},
          {'n', {text(good::INFO)}}},
         "ERROR",
         "the board left pt"},
        {"a shell prompt within a test", {}, {{'4', {text(RTC_HEAD + "/ # \n")}}}, "ERROR", ""},
        {"an oops without the kernel's stamp",
         {},
         {{'4', {text(RTC_HEAD + "Internal error: Oops: 17 [#1]\n" + RTC_TAIL)}}},
         "ERROR",
         ""},

        // After q.
        {"a failure text of pt after q",
         {},
         {{'4', {text(good::RTC)}}},
         "ERROR",
         "a failure text of pt after q",
         0,
         "RTC测试失败\n"},
        {"a kernel line after q",
         {},
         {{'4', {text(good::RTC)}}},
         "PASS",
         "",
         0,
         KERNEL_LINE.c_str()},

        // Bounds.
        {"one 500 KB line of digits, then a good run",
         {},
         {{'4', {raw("1234567890", 50000), raw("\n"), text(good::RTC)}}},
         "ERROR",
         "longer than 4096 bytes"},
        {"a flood of short lines and no prompt",
         {"--bound-scale", "0.2"},
         {{'4', {text(RTC_HEAD), raw("2014-06-13 13:18:18\n", 200000)}, false}},
         "ERROR",
         ""},

        // Limits: a figure outside its limit fails a test pt passed; a figure that is not
        // there, or not clearly one value, is never a pass.
        {"a good card within the profile's limits",
         {},
         {{'d', {text(good::SD)}}},
         "PASS",
         "",
         0,
         "",
         SPEED_LIMITS},
        {"a slow card that pt passes",
         {},
         {{'d', {text(replaced(good::SD, "84.30", "0.80"))}}},
         "FAIL",
         "sd.write_mbps = 0.8 MB/s, outside the limit sd.write_mbps >= 2.0",
         0,
         "",
         SPEED_LIMITS},
        {"a negative speed",
         {},
         {{'d', {text(replaced(good::SD, "97.81", "-97.81"))}}},
         "FAIL",
         "outside the limit sd.read_mbps >= 2.0",
         0,
         "",
         SPEED_LIMITS},
        {"a speed with one decimal",
         {},
         {{'d', {text(replaced(good::SD, "84.30", "84.3"))}}},
         "ERROR",
         "",
         0,
         "",
         SPEED_LIMITS},
        {"a speed that is no number",
         {},
         {{'d', {text(replaced(good::SD, "84.30", "inf"))}}},
         "ERROR",
         "",
         0,
         "",
         SPEED_LIMITS},
        {"a speed printed twice, the second slow",
         {},
         {{'d',
           {text(replaced(good::SD, "\n磁盘读取速度", "\n磁盘写入速度:0.80(M/S)\n磁盘读取速度"))}}},
         "ERROR",
         "",
         0,
         "",
         SPEED_LIMITS},
        {"a speed past any number's range",
         {},
         {{'d', {text(replaced(good::SD, "84.30", std::string(400, '9') + ".30"))}}},
         "ERROR",
         "no figure for the profile's limit sd.write_mbps >= 2.0",
         0,
         "",
         SPEED_LIMITS},
        {"a speed missing",
         {},
         {{'d', {text(replaced(good::SD, "\n磁盘写入速度:84.30(M/S)", ""))}}},
         "ERROR",
         "",
         0,
         "",
         SPEED_LIMITS},
        {"a card that loses data, its speeds within the limits",
         {},
         {{'d', {text(replaced(good::SD, "错误数据0", "错误数据1044480"))}}},
         "FAIL",
         "",
         0,
         "",
         SPEED_LIMITS},
        {"a board of the wrong variant",
         {},
         {{'n', {text(replaced(good::INFO, "类型=5", "类型=3"))}}},
         "FAIL",
         "board.frontend = 3, outside the limit board.frontend == 5",
         0,
         "",
         "board.frontend == 5\nboard.ir == 1\n"},
        {"a clock that does not advance, which pt passes",
         {},
         {{'4',
           {text("\n############RTC测试开始##############\n" +
                 repeated("2014-06-13 13:18:18\n", 6) + "rtc测试成功\n")}}},
         "FAIL",
         "",
         0,
         "",
         "rtc.advanced >= 5\n"},
        {"a hand-over the main application did not answer, with a limit on it",
         {},
         {{'3', {text(good::RS485)}}},
         "FAIL",
         "rs485.hand_over = 0, outside the limit rs485.hand_over == 1",
         0,
         "",
         "rs485.hand_over == 1\n"},
        {"a hand-over the main application did not answer, no limit on it",
         {},
         {{'3', {text(good::RS485)}}},
         "PASS",
         ""},
        {"key 0 with the keys from the profile",
         {},
         {{'0', {text(good::KEY0)}}},
         "PASS",
         "",
         0,
         "",
         "keys 0\nsd.write_mbps >= 2.0\nrtc.advanced >= 5\n"},
    };
}

} // namespace

// Makes each entry of boards() a test of its own, so one bad board does not hide the result of the
// next.
class Boards : public ::testing::TestWithParam<board>
{
};

// One process per board (ctest runs them side by side).
TEST_P(Boards, NoHostileBoardPassesAndGoodBoardsDo)
{
    const board &b = GetParam();
    {
        // The keys are pressed in the order of the answers: '4' and then 'n' gives "4n".
        std::string keys;
        for (const key_answer &a : b.answers)
            keys += a.key;
        // A profile that names the keys is the only one to: --keys beside it is refused.
        if (std::string(b.profile).rfind("keys ", 0) == 0) keys.clear();
        station_run s = run_station(b, keys);
        // Tells a station that hung from one that gave a wrong verdict.
        EXPECT_FALSE(s.r.timed_out);
        // Compares the first word only, up to the first space. The station's error output is shown
        // as well, since a refused option would leave no proper summary.
        EXPECT_EQ(s.summary.substr(0, s.summary.find(' ')), b.verdict) << s.summary << "\n"
                                                                       << s.r.err;
        // An empty message is found in any string, so boards without one pass this check.
        EXPECT_NE(s.summary.find(b.message), std::string::npos) << s.summary;
        // The exit status has to agree with the printed verdict: 0 for PASS, 1 for FAIL and 2 for
        // ERROR.
        int status = std::string(b.verdict) == "PASS"   ? 0
                     : std::string(b.verdict) == "FAIL" ? 1
                                                        : 2;
        EXPECT_EQ(s.r.status, status) << s.summary;
    }
}

// GoogleTest wants unique parameter names without spaces or punctuation, so the lambda builds one
// from the board's name.
INSTANTIATE_TEST_SUITE_P(StationHostile, Boards, ::testing::ValuesIn(boards()),
                         [](const ::testing::TestParamInfo<board> &i) {
                             std::string n;
                             // Marks the start of a word. "good key 0" becomes GoodKey0, and "pt's
                             // banner" becomes PtSBanner because the apostrophe also splits.
                             bool up = true;
                             for (char c : std::string(i.param.name)) {
                                 // isalnum is undefined for a negative char, hence the cast.
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     up = true;
                                     continue;
                                 }
                                 n += up ? static_cast<char>(toupper(c)) : c;
                                 up = false;
                             }
                             return n;
                         });

// A signal is acted on at once whatever arrives: SIGTERM while a long line is coming in.
TEST(StationHostile, SigtermDuringALongLineEndsTheStationAtOnce)
{
    // The line grows by 100000, 100000 and 300000 bytes with pauses between them, and its line
    // feed comes only after 7 s of pauses. A station that waited for the end of the line before it
    // looked at the signal would miss the time limit below.
    board b = {"slow long line",
               {},
               {{'4',
                 {raw("1234567890", 10000), pause_ms(1000), raw("1234567890", 10000),
                  pause_ms(1000), raw("1234567890", 30000), pause_ms(5000), raw("\n")}}},
               "ERROR",
               ""};
    // The signal comes 1.5 s after the start, long before the line can be complete.
    station_run s = run_station(b, "4", "1.5");
    EXPECT_EQ(s.r.status, 124) << s.r.out << s.r.err; // timeout(1): it had to send the signal
    // Allows 2 s from the signal to the end, 3.5 s in all, which is still well short of the 7 s of
    // pauses.
    EXPECT_LT(s.seconds, 1.5 + 2.0) << s.r.out;
    // Even when stopped by a signal, the station has to report the run as an error on its standard
    // output.
    EXPECT_NE(s.r.out.find("ERROR"), std::string::npos) << s.r.out;
}

namespace
{

// record_check.py over a run's JUnit file and JSON record: both valid, read as their
// consumers read them; its lines (suite, one per test case, json).
run_result check_records(const scratch_dir &dir)
{
    // Its exit status is 0 when both files hold up, so callers check that before they search its
    // lines.
    return run_program("/usr/bin/python3", {"/usr/bin/python3", RECORD_CHECK, dir.file("r.xml"),
                                            "--json", dir.file("r.json")});
}

// A run whose records are read back. The board's own verdict and message stay empty here, since
// only the Boards test reads them; `status` and `shown` hold what is expected instead.
struct record_case {
    const char *name;
    board b;
    std::string keys;
    int status;
    // Each entry is searched for on its own, so their order does not matter. The tabs around a
    // value make sure that the whole field matches and not just its beginning.
    std::vector<std::string> shown; // in record_check's lines
};

// The last byte of the buffer is never offered to gethostname, so the name stays terminated even
// if it had to be cut.
std::string this_host()
{
    char b[256] = {};
    gethostname(b, sizeof b - 1);
    return b;
}

} // namespace

// The records of a run carry its figures and where it ran, valid against the common JUnit
// schema and the JSON record's own, and saying what the exit status says.
TEST(StationTraceability, ReadByTheirConsumersAndValidAgainstTheirSchemas)
{
    // Declared before the table because the first board keeps a pointer into it.
    const std::string profile = "sd.write_mbps >= 2.0\nboard.frontend == 5\n";
    // The good board presses 0 and n: four tests under key 0 and one under n give the 5 in its
    // json line. Its RS-485 hand-over went unanswered, which without a limit is a warning beside a
    // pass. The space and the quotes in the board's id are expected as \x20 and \x22.
    const record_case cases[] = {
        {"a good board",
         {"good",
          {},
          {{'0', {text(good::KEY0)}}, {'n', {text(good::INFO)}}},
          "",
          "",
          0,
          "",
          profile.c_str()},
         "0n",
         0,
         {"\tboard=SN-0042\\x20\\x22x\\x22\t", "\tsocket=line-3/A1\t", "\ttimestamp_zone=UTC\t",
          "\thost=" + this_host() + "\t", "\tpt_build=BUILD: Dec 21 2026-08:00:00\t",
          "\tstation_version=", "\tclassname_prefix=line3.SN-0042\t",
          "0/3 测试RS485\tline3.SN-0042.pt.rs485\tpass\t",
          "\trs485.release_output=connect failre errno=111\t",
          "\trs485.retake_output=connect failre errno=111\t",
          "\twarning=the RS-485 hand-over did not run", "\tsd.write_mbps=84.3\t",
          "\tsd.write_mbps.unit=MB/s\t", "\tsd.write_mbps.limit=sd.write_mbps >= 2.0 (kept)",
          "\trtc.advanced=5\trtc.advanced.unit=s", "\tboard.frontend=5\t", "\tboard.local_output=0",
          "json\tpass\t5"}},
        {"a slow card",
         {"slow",
          {},
          {{'d', {text(replaced(good::SD, "84.30", "0.80"))}}},
          "",
          "",
          0,
          "",
          SPEED_LIMITS},
         "d",
         1,
         {"\tfail\t", "sd.write_mbps.limit=sd.write_mbps >= 2.0 (not kept)", "json\tfail\t1"}},
        {"noise after the verdict",
         {"noise", {}, {{'4', {text(good::RTC), raw("\xff\n")}}}, "", ""},
         "4",
         2,
         {"4 测试RTC时钟\tline3.SN-0042.pt.rtc\terror", "json\terror\t1"}},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so no record of an earlier run can be mistaken for this
        // one's.
        scratch_dir dir("records");
        station_run s = run_station(c.b, c.keys, "", &dir,
                                    {"--junit", dir.file("r.xml"), "--json", dir.file("r.json"),
                                     "--board-id", "SN-0042 \"x\"", "--socket", "line-3/A1",
                                     "--classname-prefix", "line3.SN-0042"});
        // The station's status is checked first, then that the records tell the same story.
        EXPECT_EQ(s.r.status, c.status) << s.summary << s.r.err;
        run_result r = check_records(dir);
        // Without valid records the searches below would mean nothing, so the test ends here.
        ASSERT_EQ(r.status, 0) << r.err << r.out;
        for (const std::string &want : c.shown)
            EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
        // Only a run with a profile has a hash to record.
        if (*c.b.profile != '\0') {
            // An independent tool hashes the file the station was given. Its output starts with
            // the digest, 64 hex digits, and the file's name follows.
            run_result sum = run_program("/usr/bin/sha256sum", {"sha256sum", dir.file("profile")});
            EXPECT_NE(r.out.find("\tprofile_sha256=" + sum.out.substr(0, 64) + "\t"),
                      std::string::npos)
                << r.out;
        }
        // The retake's output is RS-485's, not the next test's.
        std::string xml = read_file(dir.file("r.xml"));
        // Within key 0 the number after the slash is the test's own key, so 0/4 is the RTC test,
        // which comes right after RS-485. The runs with other keys have no such case and skip this
        // check.
        size_t rtc = xml.find("<testcase name=\"0/4");
        if (rtc != std::string::npos) {
            // Cuts out this one case up to its closing tag, because the RS-485 case in the same
            // file does contain the text.
            std::string rtc_case = xml.substr(rtc, xml.find("</testcase>", rtc) - rtc);
            EXPECT_EQ(rtc_case.find("connect failre"), std::string::npos) << rtc_case;
        }
    }
}

// No board on the line: one error on the first test, the rest skipped, in both records.
TEST(StationTraceability, NoBoardIsOneErrorAndTheRestSkipped)
{
    scratch_dir dir("records");
    // sleep prints nothing, so no prompt ever comes, and --prompt-wait 1 keeps the wait for it
    // short.
    run_result r = run_program(PTSTATION, {PTSTATION, "--keys", "0", "--prompt-wait", "1",
                                           "--junit", dir.file("r.xml"), "--json",
                                           dir.file("r.json"), "--", "/bin/sleep", "30"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    run_result c = check_records(dir);
    ASSERT_EQ(c.status, 0) << c.err << c.out;
    // No --classname-prefix was given, so the class name starts with pt.
    EXPECT_NE(c.out.find("0/1 测试报警(一进一出)\tpt.alarm_1in1out\terror"), std::string::npos)
        << c.out;
    size_t skipped = 0;
    // Moving on by one byte after each match keeps the search from finding the same one again.
    for (size_t at = 0; (at = c.out.find("\tskipped", at)) != std::string::npos; ++at)
        ++skipped;
    // Key 0 stands for four tests: the first has the error and three are skipped, which makes the
    // 4 in the json line below.
    EXPECT_EQ(skipped, 3u) << c.out;
    EXPECT_NE(c.out.find("json\terror\t4"), std::string::npos) << c.out;
}

// A profile with a fault is refused with its place before anything runs on the line.
TEST(StationTraceability, ABadProfileIsRefusedBeforeTheBoardIsTouched)
{
    // Each pair is a profile and the end of the expected message, with line and column counted
    // from 1. In "sd.write_mbps >= two" the name takes 13 columns and the operator stands in 15
    // and 16, so the bad number starts at 18.
    const char *const bad[][2] = {
        {"sd.write_mbps >= 2.0\nsd.wirte_mbps >= 2.0\n", ":2:1: unknown measurement sd.wirte_mbps"},
        {"sd.write_mbps >= two\n", ":1:18: a limit is a decimal number"},
        {"speed 5\n", ":1:1: unknown setting speed"},
    };
    for (const auto &b : bad) {
        scratch_dir dir("profile");
        write_file(dir.file("profile"), b[0]);
        std::string touched = dir.file("touched");
        // The command in pt's place is touch, so the file it would create shows whether the
        // station started it.
        run_result r =
            run_program(PTSTATION, {PTSTATION, "--keys", "d", "--profile", dir.file("profile"),
                                    "--junit", dir.file("r.xml"), "--", "/bin/touch", touched});
        EXPECT_EQ(r.status, 2) << r.err;
        // The message has to begin its place with the profile's path, as in path:2:1, so that the
        // user can go straight to the fault.
        EXPECT_NE(r.err.find(dir.file("profile") + b[1]), std::string::npos) << r.err;
        EXPECT_NE(access(touched.c_str(), F_OK), 0) << "the command ran";
        // A refused run must not leave a record that could be taken for a result.
        EXPECT_NE(access(dir.file("r.xml").c_str(), F_OK), 0) << "a record was written";
    }
}

// The JSON record's path is checked with the others before the board is touched.
TEST(StationTraceability, AJsonPathThatCannotHoldTheRecordIsRefusedFirst)
{
    scratch_dir dir("json");
    // Five paths that cannot work: a directory, a device, a file in a directory that does not
    // exist, and a file shared with the JUnit record or with the log.
    const std::vector<std::vector<std::string>> refused = {
        {"--json", dir.path},
        {"--json", "/dev/null"},
        {"--json", dir.file("missing/r.json")},
        {"--json", dir.file("same"), "--junit", dir.file("same")},
        {"--json", dir.file("same"), "--log", dir.file("same")},
    };
    for (const std::vector<std::string> &paths : refused) {
        std::string touched = dir.file("touched");
        // Key 4 and the command are valid, so the paths are the only reason to refuse.
        std::vector<std::string> argv = {PTSTATION, "--keys", "4"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        argv.insert(argv.end(), {"--", "/bin/touch", touched});
        run_result r = run_program(PTSTATION, argv);
        EXPECT_EQ(r.status, 2) << paths[1] << r.err;
        // The message has to name the option, which shows that the run was refused for the JSON
        // path.
        EXPECT_NE(r.err.find("--json"), std::string::npos) << r.err;
        EXPECT_NE(access(touched.c_str(), F_OK), 0) << paths[1] << ": the command ran";
        // Two rounds use this name, so whatever one may have left is removed before the next.
        unlink(dir.file("same").c_str());
    }
}
