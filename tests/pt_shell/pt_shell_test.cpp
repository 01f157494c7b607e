// The installed pt on a real pseudo-terminal over the simulated board: banner, menu, prompt,
// the key rules, echo and erase, signals, terminal settings, and the ends of its input.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board.h"
#include "pty_session.h"
#include "run.h"

namespace
{

const std::string kPt = std::string(STAGE_BIN) + "/pt";

// Key 1 returns at once whatever its test does: without the driver it ends at the open.
const char *kQuickBoard = "missing /dev/pexio\n";

const char *const kMenuRows[][2] = {
    {"0", "测试所有外设"},
    {"1", "测试报警(一进一出)"},
    {"2", "测试报警(二进二出)"},
    {"3", "测试RS485"},
    {"4", "测试RTC时钟"},
    {"5", "测试枪机IRCUT电机左右移动"},
    {"6", "测试枪机IRCUT电机左移动"},
    {"7", "测试枪机IRCUT电机右移动"},
    {"8", "测试半球IRCUT电机左右移动"},
    {"9", "测试半球IRCUT电机左移动"},
    {"a", "测试半球IRCUT电机右移动"},
    {"b", "测试复位前端芯片引脚"},
    {"c", "测试恢复设备缺省参数引脚"},
    {"d", "测试SD硬盘"},
    {"n", "获取一些设备信息"},
    {"h", "帮助菜单"},
    {"q", "退出测试"},
};

const std::string kStars(50, '*');
const std::string kBannerLine2 = "*           KORVANTIS IPC 外设测试程序           *\n";

std::string banner_utf8()
{
    return kStars + "\n" + kBannerLine2 + kStars + "\n\n";
}

std::string menu_utf8()
{
    std::string m = "\tPT test menu:\n";
    for (const auto &row : kMenuRows)
        m += std::string("\t[") + row[0] + "] " + row[1] + "\n";
    return m;
}

// As the terminal shows it.
std::string tty_menu()
{
    return gbk_tty(menu_utf8());
}

class PtOnTerminal : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(enter_board_namespaces(), ""); }

    // Starts pt and reads up to its first prompt; *before gets everything ahead of it.
    void start(pty_session &s, const board_dir &dir, std::string *before = nullptr,
               pty_options opt = {})
    {
        ASSERT_TRUE(start_pt(s, dir.sim_env(), opt));
        ASSERT_TRUE(s.expect(prompt_bytes(), before)) << s.report();
    }

    // Types `keys` once pt reads raw; *out gets what came before the next prompt.
    static bool line(pty_session &s, const std::string &keys, std::string *out)
    {
        return s.wait_raw() && s.send(keys) && s.expect(prompt_bytes(), out);
    }

    // Every setting seen was the one before pt started or exactly its raw form, and at the
    // end the terminal is as it was.
    static void expect_settings_kept(const pty_session &s)
    {
        termios raw = raw_of(s.initial());
        int raw_seen = 0;
        for (const termios &t : s.seen()) {
            bool is_raw = same_settings(t, raw);
            EXPECT_TRUE(is_raw || same_settings(t, s.initial()))
                << "unexpected settings " << describe_settings(t) << "\nbefore pt "
                << describe_settings(s.initial()) << "\n"
                << s.report();
            raw_seen += is_raw;
        }
        EXPECT_GT(raw_seen, 0) << s.report();
        EXPECT_TRUE(same_settings(s.current(), s.initial()))
            << describe_settings(s.current()) << "\n"
            << s.report();
    }

    static void quit(pty_session &s)
    {
        ASSERT_TRUE(s.wait_raw()) << s.report();
        ASSERT_TRUE(s.send("q\n"));
        int status = -2;
        ASSERT_TRUE(s.wait_exit(&status)) << s.report();
        EXPECT_EQ(status, 0) << s.report();
        EXPECT_EQ(escape_bytes(s.output().substr(s.cursor())), "q\\r\\n") << s.report();
    }
};

} // namespace

TEST(PtTexts, BannerLineTwoIsFiftyOneGbkBytes)
{
    std::string line = gbk(kBannerLine2);
    EXPECT_EQ(line.size(), 51u);
    // 外设测试程序, written out so that the converter itself is checked too.
    EXPECT_NE(line.find("\xcd\xe2\xc9\xe8\xb2\xe2\xca\xd4\xb3\xcc\xd0\xf2"), std::string::npos)
        << escape_bytes(line);
}

TEST_F(PtOnTerminal, StartsWithBannerBuildStampMenuAndPrompt)
{
    board_dir dir(kQuickBoard);
    pty_session s;
    std::string before;
    start(s, dir, &before);
    std::string banner = gbk_tty(banner_utf8());
    ASSERT_EQ(escape_bytes(before.substr(0, banner.size())), escape_bytes(banner)) << s.report();
    std::string rest = before.substr(banner.size());
    std::smatch m;
    static const std::regex stamp("^BUILD: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                  "[ 1-3][0-9] [0-9]{4}-[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\r\n");
    ASSERT_TRUE(std::regex_search(rest, m, stamp)) << s.report();
    EXPECT_EQ(escape_bytes(rest.substr(m.length(0))), escape_bytes(tty_menu())) << s.report();
    quit(s);
    expect_settings_kept(s);
}

namespace
{
enum outcome { NOTHING, KEY1, MENU };
struct key_case {
    std::string keys;
    std::string echo;
    outcome runs;
    const char *why;
};
} // namespace

TEST_F(PtOnTerminal, KeyRulesEchoAndErase)
{
    const key_case cases[] = {
        {"\n", "", NOTHING, "Enter alone, although the prompt names 0"},
        {"12\n", "12", KEY1, "only the first character counts"},
        {"123", "123", KEY1, "the third character ends the line without Enter"},
        {"A\n", "A", NOTHING, "upper case selects nothing"},
        {"x\n", "x", NOTHING, "a key no row has"},
        {"Q\n", "Q", NOTHING, "upper-case Q does not quit"},
        {"h\n", "h", MENU, "h lists the menu again"},
        {"\t", "", NOTHING, "tab alone ends an empty line"},
        {"1\t", "1", KEY1, "tab ends the line like Enter, unechoed"},
        {"1\bh\n", "1\b \bh", MENU, "backspace erases"},
        {"\b\bh\n", "h", MENU, "backspace on an empty line echoes nothing"},
        {"12\b34", "12\b \b34", KEY1, "an erased place is free again"},
        {"\x7f\n", "\x7f", NOTHING, "DEL is an ordinary character"},
        {"1\x7f\n", "1\x7f", KEY1, "DEL does not erase"},
        {"\x7f\x7f\x7f", "\x7f\x7f\x7f", NOTHING, "three DELs end the line"},
        {"\xff\n", "\xff", NOTHING, "the end row's key is never matched"},
        {std::string("\0\n", 2), std::string("\0", 1), NOTHING, "a zero byte reads as empty"},
        {"1\r", "1", KEY1, "the terminal turns CR into a newline"},
        {"\r", "", NOTHING, "CR alone, turned into a newline"},
    };
    board_dir dir(kQuickBoard);
    pty_session s;
    start(s, dir);
    std::string key1;
    ASSERT_TRUE(line(s, "1\n", &key1)) << s.report();
    ASSERT_EQ(key1.substr(0, 3), "1\r\n") << s.report();
    key1 = key1.substr(3);
    ASSERT_FALSE(key1.empty()) << "key 1 printed nothing\n" << s.report();

    for (const key_case &c : cases) {
        SCOPED_TRACE(escape_bytes(c.keys) + ": " + c.why);
        std::string got;
        ASSERT_TRUE(line(s, c.keys, &got)) << s.report();
        std::string want = c.echo + "\r\n";
        if (c.runs == KEY1) want += key1;
        if (c.runs == MENU) want += tty_menu();
        EXPECT_EQ(escape_bytes(got), escape_bytes(want)) << s.report();
    }
    quit(s);
    expect_settings_kept(s);
}

namespace
{
// Keys whose test returns at once on a board without the driver (the others wait seconds).
const std::string kQuickTestKeys = "126789abcdn";

// What pt echoes for `keys` and which byte then selects, as the line rules have it; the
// terminal has turned CR into a newline already.
struct line_model {
    std::string echo;
    unsigned char first = 0;
};
line_model model(const std::string &keys)
{
    line_model m;
    char buf[4] = {};
    int count = 0;
    for (char k : keys) {
        char c = k == '\r' ? '\n' : k;
        if (c == '\n' || c == '\t') break;
        if (c == '\b') {
            if (count > 0) {
                m.echo += "\b \b";
                --count;
            }
            continue;
        }
        m.echo += c;
        buf[count++] = c;
        if (count == 3) break;
    }
    m.first = count > 0 ? static_cast<unsigned char>(buf[0]) : 0;
    return m;
}
} // namespace

TEST_F(PtOnTerminal, RandomLinesFollowTheRules)
{
    // Every byte but the terminal's own controls (signals, flow control) and the keys of the
    // slow tests and of q.
    std::string pool;
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        if (b == 0x03 || b == 0x1a || b == 0x1c || b == 0x11 || b == 0x13) continue;
        if (std::string("0345q").find(c) != std::string::npos) continue;
        pool += c;
    }
    for (int i = 0; i < 8; ++i) // weigh the interesting ones up
        pool += std::string("\b\n\t\r\x7fh1") + kQuickTestKeys;

    board_dir dir(kQuickBoard);
    pty_session s;
    start(s, dir);
    std::string runs[256];
    for (char k : kQuickTestKeys) {
        std::string got;
        ASSERT_TRUE(line(s, std::string(1, k) + "\n", &got)) << s.report();
        runs[static_cast<unsigned char>(k)] = got.substr(3);
    }
    runs['h'] = tty_menu();

    unsigned seed = 20140613;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 60; ++round) {
        std::string keys;
        int length = 1 + static_cast<int>(next() % 5);
        for (int i = 0; i < length; ++i)
            keys += pool[next() % pool.size()];
        line_model m = model(keys);
        // Bytes past the end of the line would belong to the next one: type only this line.
        size_t used = 0;
        for (int count = 0; used < keys.size(); ++used) {
            char c = keys[used] == '\r' ? '\n' : keys[used];
            if (c == '\n' || c == '\t') break;
            count += c == '\b' ? (count > 0 ? -1 : 0) : 1;
            if (count == 3) break;
        }
        if (used == keys.size())
            keys += '\n';
        else
            keys.resize(used + 1);
        SCOPED_TRACE("round " + std::to_string(round) + " keys " + escape_bytes(keys));
        std::string got;
        ASSERT_TRUE(line(s, keys, &got)) << s.report();
        bool empty = m.first == 0 || m.first == '\n' || m.first == '\r';
        EXPECT_EQ(escape_bytes(got), escape_bytes(m.echo + "\r\n" + (empty ? "" : runs[m.first])))
            << s.report();
    }
    quit(s);
    expect_settings_kept(s);
}

TEST_F(PtOnTerminal, UntranslatedCarriageReturnMakesAnEmptyLine)
{
    board_dir dir(kQuickBoard);
    pty_session s;
    pty_options opt;
    opt.settings = [](termios &t) { t.c_iflag &= ~ICRNL; };
    start(s, dir, nullptr, opt);
    std::string key1;
    ASSERT_TRUE(line(s, "1\n", &key1)) << s.report();
    key1 = key1.substr(3);
    const key_case cases[] = {
        {"\r\n", "\r", NOTHING, "the line starts with CR"},
        {"\r1\n", "\r1", NOTHING, "only the first byte counts"},
        {"1\r\n", "1\r", KEY1, "CR after the key is stored and echoed"},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(escape_bytes(c.keys) + ": " + c.why);
        std::string got;
        ASSERT_TRUE(line(s, c.keys, &got)) << s.report();
        EXPECT_EQ(escape_bytes(got), escape_bytes(c.echo + "\r\n" + (c.runs == KEY1 ? key1 : "")))
            << s.report();
    }
    quit(s);
    // Restored to these settings, not to a terminal's defaults.
    expect_settings_kept(s);
}

TEST_F(PtOnTerminal, SignalsPrintTheirLineAndPtGoesOn)
{
    board_dir dir(kQuickBoard);
    pty_session s;
    start(s, dir);
    struct {
        const char *how;
        int sig;
        bool typed;
    } const signals[] = {
        {"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}, {"Ctrl-C again", SIGINT, true}};
    for (const auto &g : signals) {
        SCOPED_TRACE(g.how);
        ASSERT_TRUE(s.wait_raw()) << s.report();
        if (g.typed)
            s.send("\x03");
        else
            s.signal(g.sig);
        std::string want = "\r\nuser_exit,sig=" + std::to_string(g.sig) + "\r\n";
        std::string before;
        ASSERT_TRUE(s.expect(want, &before)) << s.report();
        EXPECT_EQ(escape_bytes(before), "") << s.report();
        // Still waiting for the key: no new prompt, still reading raw.
        EXPECT_EQ(escape_bytes(s.drain(300)), "") << s.report();
        std::string got;
        ASSERT_TRUE(line(s, "h\n", &got)) << s.report();
        EXPECT_EQ(escape_bytes(got), escape_bytes("h\r\n" + tty_menu())) << s.report();
    }
    quit(s);
    expect_settings_kept(s);
}

TEST_F(PtOnTerminal, QuitKeyEndsWithStatusZeroAndNothingAfter)
{
    const key_case cases[] = {
        {"q\n", "q", NOTHING, "q and Enter"},
        {"qx\n", "qx", NOTHING, "only the first character counts"},
        {"q\t", "q", NOTHING, "tab ends the line"},
        {"qqq", "qqq", NOTHING, "three characters end the line"},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(escape_bytes(c.keys) + ": " + c.why);
        board_dir dir(kQuickBoard);
        pty_session s;
        start(s, dir);
        ASSERT_TRUE(s.wait_raw()) << s.report();
        s.send(c.keys);
        int status = -2;
        ASSERT_TRUE(s.wait_exit(&status)) << s.report();
        EXPECT_EQ(status, 0) << s.report();
        EXPECT_EQ(escape_bytes(s.output().substr(s.cursor())), escape_bytes(c.echo + "\r\n"))
            << s.report();
        expect_settings_kept(s);
    }
}

TEST_F(PtOnTerminal, HangUpOfTheTerminalEndsPtWithStatusOne)
{
    // Not its controlling terminal, so no SIGHUP: pt meets the end of its input.
    board_dir dir(kQuickBoard);
    pty_session s;
    pty_options opt;
    opt.controlling = false;
    opt.stderr_pipe = true;
    start(s, dir, nullptr, opt);
    ASSERT_TRUE(s.wait_raw()) << s.report();
    s.hang_up();
    int status = -2;
    ASSERT_TRUE(s.wait_exit(&status)) << s.report();
    EXPECT_EQ(status, 1) << s.report();
}

// The fatal signals a user or a line can send end pt by that signal (its parent sees it), and
// the terminal is as it was before pt, not raw: a shell like dash would not repair it.
TEST_F(PtOnTerminal, FatalSignalsPutTheTerminalBackAndEndPtWithTheSignal)
{
    // SIGQUIT's default action dumps core: not here.
    rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    struct {
        const char *how;
        int sig;
        std::string typed; // what raises it, or empty: sent with kill
        std::string ahead; // typed first, part of a line
    } const cases[] = {
        {"Ctrl-\\", SIGQUIT, "\x1c", ""},
        {"SIGHUP", SIGHUP, "", ""},
        {"SIGPIPE", SIGPIPE, "", ""},
        {"SIGUSR1", SIGUSR1, "", ""},
        {"SIGUSR2", SIGUSR2, "", ""},
        {"SIGALRM", SIGALRM, "", ""},
        {"SIGHUP after half a line", SIGHUP, "", "1"},
        {"Ctrl-\\ after half a line", SIGQUIT, "\x1c", "h"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        board_dir dir(kQuickBoard);
        pty_session s;
        start(s, dir);
        ASSERT_TRUE(s.wait_raw()) << s.report();
        if (!c.ahead.empty()) {
            ASSERT_TRUE(s.send(c.ahead) && s.expect(c.ahead)) << s.report();
        }
        if (c.typed.empty())
            s.signal(c.sig);
        else
            s.send(c.typed);
        int status = -2, sig = 0;
        ASSERT_TRUE(s.wait_exit(&status, &sig)) << s.report();
        EXPECT_EQ(sig, c.sig) << "status " << status << "\n" << s.report();
        EXPECT_TRUE(same_settings(s.current(), s.initial()))
            << "left " << describe_settings(s.current()) << "\nbefore pt "
            << describe_settings(s.initial()) << "\n"
            << s.report();
    }
}

// The assignment that preloads the simulated board for pt started from a shell script
// (under the camera build's emulator, for the emulated program).
static std::string pt_preload_assignment()
{
    return under_emulation() ? "QEMU_SET_ENV=LD_PRELOAD=\"$PT_PRELOAD\""
                             : "LD_PRELOAD=\"$PT_PRELOAD\"";
}

// SCRIPT run by a job-control shell (sh -m) on a terminal, with the quick board's environment
// and PT_PRELOAD for pt_preload_assignment().
static bool start_job_shell(pty_session &s, const board_dir &dir, const std::string &script)
{
    std::vector<std::string> env = dir.sim_env();
    env.push_back("PT_PRELOAD=" + board_preload());
    // Each test case is a process of its own: PATH itself is set here.
    setenv("PATH", (std::string(STAGE_BIN) + ":/usr/bin:/bin").c_str(), 1);
    pty_options opt;
    opt.env = env;
    return s.start("/bin/sh", {"sh", "-m", "-c", script}, opt);
}

// Ctrl-Z under a job-control shell (dash -m): while pt is stopped the shell has its terminal
// as it was; once continued pt reads raw again and goes on with the same line.
TEST_F(PtOnTerminal, CtrlZStopsWithTheTerminalPutBackAndContinueMakesItRawAgain)
{
    // The shell runs pt in a process group of its own, as an interactive one does (a stop
    // signal to a group without such a parent would be discarded); `read` holds the shell
    // until the test has looked at the terminal.
    std::string preload = pt_preload_assignment();
    // (The emulator of the camera build stops itself with SIGSTOP: the status is not looked at.)
    std::string script =
        preload + " pt; echo \"<stopped>\"; read go; fg >/dev/null; echo \"<ended $?>\"";
    board_dir dir(kQuickBoard);
    pty_session s;
    ASSERT_TRUE(start_job_shell(s, dir, script));
    ASSERT_TRUE(s.expect(prompt_bytes())) << s.report();
    ASSERT_TRUE(s.wait_raw()) << s.report();
    ASSERT_TRUE(s.send("1"));
    ASSERT_TRUE(s.expect("1")) << s.report();
    ASSERT_TRUE(s.send("\x1a"));
    ASSERT_TRUE(s.expect("<stopped>\r\n")) << s.report();
    EXPECT_TRUE(same_settings(s.current(), s.initial()))
        << "while stopped " << describe_settings(s.current()) << "\nbefore pt "
        << describe_settings(s.initial()) << "\n"
        << s.report();
    ASSERT_TRUE(s.send("go\n"));
    ASSERT_TRUE(s.expect("go\r\n")) << s.report(); // echoed by the terminal itself
    ASSERT_TRUE(s.wait_raw()) << s.report();
    EXPECT_TRUE(same_settings(s.current(), raw_of(s.initial())))
        << describe_settings(s.current()) << "\n"
        << s.report();
    // The line typed before the stop goes on: "1" then "h" runs key 1 (no driver here).
    std::string got;
    ASSERT_TRUE(s.send("h\n"));
    ASSERT_TRUE(s.expect(prompt_bytes(), &got)) << s.report();
    EXPECT_EQ(escape_bytes(got),
              escape_bytes("h\r\nOpen /dev/pexio: No such file or directory\r\n"))
        << s.report();
    ASSERT_TRUE(s.wait_raw()) << s.report();
    ASSERT_TRUE(s.send("q\n"));
    ASSERT_TRUE(s.expect("<ended 0>\r\n")) << s.report();
    int status = -2;
    ASSERT_TRUE(s.wait_exit(&status)) << s.report();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(same_settings(s.current(), s.initial())) << describe_settings(s.current());
}

// Started in the background with SIGTTOU ignored, pt may write to the terminal but its
// settings are the shell's: pt leaves them alone and stops at its first read (SIGTTIN).
TEST_F(PtOnTerminal, InTheBackgroundTheTerminalSettingsStayTheShells)
{
    std::string preload = pt_preload_assignment();
    std::string script = "before=$(stty -g); (trap '' TTOU; exec env " + preload +
                         " pt) & i=0; while [ $i -lt 200 ] && ! grep -q ') T' /proc/$!/stat; "
                         "do i=$((i+1)); sleep 0.05; done; after=$(stty -g); "
                         "grep -o ') T' /proc/$!/stat; kill -KILL $!; wait; "
                         "echo \"<before $before>\"; echo \"<after $after>\"";
    board_dir dir(kQuickBoard);
    pty_session s;
    ASSERT_TRUE(start_job_shell(s, dir, script));
    // A key for pt's read, which stops it: the terminal is not pt's to read.
    ASSERT_TRUE(s.expect(prompt_bytes())) << s.report();
    ASSERT_TRUE(s.send("x\n"));
    int status = -2;
    ASSERT_TRUE(s.wait_exit(&status)) << s.report();
    const std::string &out = s.output();
    // pt ran: its prompt is out, and it was stopped at its read (not ended at once).
    EXPECT_NE(out.find(prompt_bytes()), std::string::npos) << s.report();
    EXPECT_NE(out.find(") T"), std::string::npos) << s.report();
    std::smatch before, after;
    ASSERT_TRUE(std::regex_search(out, before, std::regex("<before ([^>]*)>"))) << s.report();
    ASSERT_TRUE(std::regex_search(out, after, std::regex("<after ([^>]*)>"))) << s.report();
    EXPECT_EQ(after[1].str(), before[1].str()) << s.report();
}

namespace
{
// A board of the trigger-test id set whose alarm input never triggers: key 1 waits.
const char *kNeverTriggers = "board_type 0x2 0x1000\npin 28 stuck 1\n";
const std::string kTriggerFailed = "!!!报警输入1,报警输出1失败!!!\n";
} // namespace

// The wait for a trigger ends with the failure verdict when the input has ended, and pt then
// ends as at the end of its input, also on a terminal (where Ctrl-D is not lasting) and on a
// line that hangs up without a SIGHUP to pt.
TEST_F(PtOnTerminal, TriggerWaitEndsAtTheEndOfInput)
{
    if (linked_statically(kPt))
        GTEST_SKIP() << "a static pt takes no preload: its board tests run on the virtual board";
    {
        SCOPED_TRACE("Ctrl-D on the terminal");
        board_dir dir(kNeverTriggers);
        pty_session s;
        start(s, dir);
        ASSERT_TRUE(s.wait_raw() && s.send("1\n")) << s.report();
        ASSERT_TRUE(s.expect("1\r\n")) << s.report();
        // Polling by now; the terminal is back in line mode, so Ctrl-D ends the input.
        EXPECT_EQ(escape_bytes(s.drain(1500)), "") << s.report();
        ASSERT_TRUE(s.send("\x04"));
        int status = -2;
        ASSERT_TRUE(s.wait_exit(&status)) << s.report();
        EXPECT_EQ(status, 1) << s.report();
        EXPECT_EQ(escape_bytes(s.output().substr(s.cursor())),
                  escape_bytes(onlcr(gbk(kTriggerFailed)) + "<PT> ERR:main:end of input\r\n"))
            << s.report();
        expect_settings_kept(s);
    }
    {
        SCOPED_TRACE("hang-up of a terminal that is not pt's controlling one");
        board_dir dir(kNeverTriggers);
        pty_session s;
        pty_options opt;
        opt.controlling = false;
        opt.stderr_pipe = true;
        start(s, dir, nullptr, opt);
        ASSERT_TRUE(s.wait_raw() && s.send("1\n")) << s.report();
        ASSERT_TRUE(s.expect("1\r\n")) << s.report();
        EXPECT_EQ(escape_bytes(s.drain(1500)), "") << s.report();
        s.hang_up();
        int status = -2;
        ASSERT_TRUE(s.wait_exit(&status)) << s.report();
        EXPECT_EQ(status, 1) << s.report();
        // The test closed the driver and pt left with nothing open.
        std::string trace = dir.trace_text();
        EXPECT_NE(trace.find(" close /dev/pexio = 0\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find(" end pid=" + std::to_string(s.pid()) + " open=-\n"),
                  std::string::npos)
            << trace;
    }
}

TEST_F(PtOnTerminal, SimulatedBoardIsLoadedIntoPt)
{
    // A preload that does not load is silently ignored: every test above would then run pt
    // on the bare host.
    if (linked_statically(kPt))
        GTEST_SKIP() << "a static pt takes no preload: its board tests run on the virtual board";
    board_dir dir(kQuickBoard);
    pty_session s;
    start(s, dir);
    quit(s);
    std::string want = " 0 start pid=" + std::to_string(s.pid()) + " exe=pt scenario=";
    EXPECT_NE(dir.trace_text().find(want), std::string::npos) << dir.trace_text();
}

// ------------------------------------------------------------ standard input not a terminal

namespace
{

class PtWithoutTerminal : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(enter_board_namespaces(), ""); }
};

// The part of the output before the first prompt: banner, stamp, menu.
std::string head_of(const std::string &out)
{
    size_t at = out.find(gbk(kPromptUtf8));
    return at == std::string::npos ? out : out.substr(0, at);
}

// pt with `input` piped in, then the pipe's end; the descriptors of `closed` not open at all.
run_result run_pt_piped(const board_dir &dir, const std::string &input,
                        const std::vector<int> &closed = {}, int timeout_s = 20)
{
    run_options opt;
    opt.env = dir.env();
    opt.input = input;
    opt.closed = closed;
    opt.timeout_s = timeout_s;
    return run_program(kPt, {"pt"}, opt);
}

// Each read on a standard input that is no terminal starts with this line.
const std::string kNoTty = "<PT> ERR:readline:tcgetattr\n";

} // namespace

TEST_F(PtWithoutTerminal, PipeInputIsReadAndEchoedWithoutTerminalSettings)
{
    board_dir dir(kQuickBoard);
    run_result r = run_pt_piped(dir, "h\nq\n");
    ASSERT_FALSE(r.timed_out) << escape_bytes(r.out);
    EXPECT_EQ(r.status, 0) << escape_bytes(r.out);
    std::string prompt = gbk(kPromptUtf8);
    std::string want =
        head_of(r.out) + prompt + kNoTty + "h\n" + gbk(menu_utf8()) + prompt + kNoTty + "q\n";
    EXPECT_EQ(escape_bytes(r.out), escape_bytes(want));
    EXPECT_EQ(escape_bytes(head_of(r.out).substr(0, 10)), escape_bytes(kStars.substr(0, 10)));
}

TEST_F(PtWithoutTerminal, EndOfInputEndsWithStatusOneAndRunsNothingMore)
{
    const std::string prompt = gbk(kPromptUtf8);
    const std::string ended = "\n<PT> ERR:main:end of input\n";
    struct {
        const char *input;
        size_t prompts;
        std::string tail;
    } const cases[] = {
        {"", 1, prompt + kNoTty + "<PT> ERR:readline:read,i=0\n" + ended},
        {"1\n", 2, prompt + kNoTty + "<PT> ERR:readline:read,i=0\n" + ended},
        // The two characters read before the end do not run key 1.
        {"12", 1, prompt + kNoTty + "12<PT> ERR:readline:read,i=2\n" + ended},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(escape_bytes(c.input));
        board_dir dir(kQuickBoard);
        run_result r = run_pt_piped(dir, c.input);
        ASSERT_FALSE(r.timed_out) << escape_bytes(r.out);
        EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
        EXPECT_EQ(occurrences(r.out, prompt), c.prompts) << escape_bytes(r.out);
        ASSERT_GE(r.out.size(), c.tail.size());
        EXPECT_EQ(escape_bytes(r.out.substr(r.out.size() - c.tail.size())), escape_bytes(c.tail));
    }
}

// A closed standard input is /dev/null to pt (nothing it opens later may become descriptor 0):
// the end of input, at the first prompt.
TEST_F(PtWithoutTerminal, ClosedInputIsTheEndOfInput)
{
    board_dir dir(kQuickBoard);
    run_result r = run_pt_piped(dir, "", {0});
    ASSERT_FALSE(r.timed_out) << escape_bytes(r.out);
    EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
    std::string want = head_of(r.out) + gbk(kPromptUtf8) + kNoTty + "<PT> ERR:readline:read,i=0\n" +
                       "\n<PT> ERR:main:end of input\n";
    EXPECT_EQ(escape_bytes(r.out), escape_bytes(want));
}

// Key 1 on a board whose alarm input never triggers, with the input at its end after the key:
// the wait ends with the failure verdict, and pt ends as at the end of its input.
TEST_F(PtWithoutTerminal, TriggerWaitEndsAtTheEndOfPipedInput)
{
    if (linked_statically(kPt))
        GTEST_SKIP() << "a static pt takes no preload: its board tests run on the virtual board";
    board_dir dir(kNeverTriggers);
    run_result r = run_pt_piped(dir, "1\n");
    ASSERT_FALSE(r.timed_out) << escape_bytes(r.out);
    EXPECT_EQ(r.status, 1) << escape_bytes(r.out);
    std::string tail =
        gbk(kPromptUtf8) + kNoTty + "1\n" + gbk(kTriggerFailed) + "<PT> ERR:main:end of input\n";
    ASSERT_GE(r.out.size(), tail.size()) << escape_bytes(r.out);
    EXPECT_EQ(escape_bytes(r.out.substr(r.out.size() - tail.size())), escape_bytes(tail));
    EXPECT_EQ(occurrences(dir.trace_text(), "GPIO_GET"), 1u) << dir.trace_text();
}

// With standard output closed at start the SD test file must not become descriptor 1: pt's own
// lines would go into it and the data check would run on damaged data.
TEST_F(PtWithoutTerminal, ClosedOutputLeavesTheSdTestFileAlone)
{
    if (linked_statically(kPt))
        GTEST_SKIP() << "a static pt takes no preload: its board tests run on the virtual board";
    for (std::vector<int> closed : {std::vector<int>{1}, std::vector<int>{1, 2}}) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()));
        board_dir dir; // the built-in board and its card
        run_result r = run_pt_piped(dir, "d\nq\n", closed, 60);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << escape_bytes(r.err);
        std::string data = read_file(dir.card() + "/usbtest.dat");
        ASSERT_EQ(data.size(), 10485760u);
        size_t bad = 0;
        for (size_t j = 0; j < data.size(); ++j)
            bad += static_cast<unsigned char>(data[j]) !=
                   static_cast<unsigned char>(static_cast<unsigned char>(data[0]) + j);
        EXPECT_EQ(bad, 0u);
    }
}
