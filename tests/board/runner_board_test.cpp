// The runner under faults: refused inputs, signals, a QEMU that dies, a shared card, odd
// TMPDIRs, the end of its input; each case ends with its exit status and leaves nothing behind
// (work folder, QEMU, the card's lock, the caller's terminal settings).
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "scratch.h"
#include "vboard.h"

namespace
{

// Passed to run_program twice, as the program to run and as the first element of its argument
// list, so the runner's own arguments start at the second element.
const std::string runner = BOARD_TOP_DIR "/tools/board";

// Names in the order readdir gives them, without "." and "..". A folder that cannot be opened
// yields the same empty list as an empty one, so the tests that check for leftovers first assert
// that their mkdir succeeded.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    // A null d makes the entry null as well, so the loop ends at once and readdir never sees a
    // null stream.
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != "..") found.push_back(n);
    }
    if (d) closedir(d);
    return found;
}

// Probes the lock by trying to take it: this open has its own file description, so a flock held
// through another one makes LOCK_NB fail at once instead of waiting. Closing the descriptor gives
// back a lock the probe did get. An image that cannot be opened counts as free.
bool lock_is_free(const std::string &image)
{
    int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// Finds a QEMU process by a text on its command line, or returns -1. The tests pass the path of
// their UART file, which lies in their own scratch folder, so that a QEMU of another run on the
// same host is not taken for theirs.
pid_t qemu_pid_with(const std::string &marker)
{
    DIR *d = opendir("/proc");
    pid_t found = -1;
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string cmd = read_file(std::string("/proc/") + e->d_name + "/cmdline");
        // rfind with position 0 is a prefix test: the command line must start with the program's
        // name, so a shell or an editor that merely mentions qemu-system-arm among its arguments
        // does not match.
        if (cmd.rfind("qemu-system-arm", 0) == 0 && cmd.find(marker) != std::string::npos)
            found = atoi(e->d_name);
    }
    if (d) closedir(d);
    return found;
}

// Makes a file of the given size, cutting an existing one to nothing first. ftruncate sets the
// length without writing data, so the file reads as zeros and the 64 MiB image is made quickly.
bool make_file(const std::string &path, off_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, size) == 0;
    // close stands first in the condition so that the descriptor is closed even when ftruncate
    // failed.
    return close(fd) == 0 && ok;
}

// Inputs refused before the board boots: the status and the reason, and no work folder.
struct refused_case {
    const char *name;
    std::vector<std::string> args; // "@" is replaced by the case's scratch folder
    const char *setup;             // a card to make: "empty", "odd", "folder", "immutable", or ""
    int status;
    // A part of standard error, not the whole of it. Here "@" stands for the card image's path,
    // while in args it stands for the scratch folder.
    const char *message;
};

class RefusedBeforeBoot : public ::testing::TestWithParam<refused_case>
{
};

// Runs the runner once with the case's arguments and checks status, reason and leftovers. Most
// setups build the card the arguments name; an empty setup leaves the scratch folder without one,
// which is what the missing-card case needs.
TEST_P(RefusedBeforeBoot, SaysWhyAndLeavesNothing)
{
    SKIP_WITHOUT_BOARD();
    const refused_case &c = GetParam();
    scratch_dir dir("runner");
    // The runner gets this empty folder as its TMPDIR, while the card and host.txt lie beside it.
    // Whatever is found in it afterwards can therefore only come from the run.
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string setup = c.setup;
    bool made = true;
    if (setup == "empty") made = make_file(dir.file("card.img"), 0);
    // 3 << 20 is 3145728, the byte count the CardNotAPowerOfTwo case expects in the message;
    // change both together.
    if (setup == "odd") made = make_file(dir.file("card.img"), 3 << 20);
    if (setup == "folder") made = mkdir(dir.file("card.img").c_str(), 0755) == 0;
    // Immutable: even root cannot open it for writing, as QEMU would.
    if (setup == "immutable")
        made = make_file(dir.file("card.img"), 64 << 20) &&
               run_program("/usr/bin/chattr", {"chattr", "+i", dir.file("card.img")}).status == 0;
    ASSERT_TRUE(made);
    std::ofstream(dir.file("host.txt")) << "x\n";
    std::vector<std::string> argv = {runner};
    for (std::string a : c.args) {
        // Replaces each "@" in turn: "blkdebug:@/rules:@/card.img" takes two passes. The search
        // starts from the front every time, so the scratch folder's path must not contain "@"
        // itself or the loop would not end.
        for (size_t at; (at = a.find('@')) != std::string::npos;)
            a.replace(at, 1, dir.path);
        argv.push_back(a);
    }
    run_options o;
    o.timeout_s = 60;
    o.env = {"TMPDIR=" + tmp};
    run_result r = run_program(runner, argv, o);
    // An immutable file cannot be deleted, not even by root, so the flag has to go before the
    // scratch folder can be removed. It is cleared ahead of the checks, whatever the run gave.
    if (setup == "immutable")
        run_program("/usr/bin/chattr", {"chattr", "-i", dir.file("card.img")});
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;)
        message.replace(at, 1, dir.path + "/card.img");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Refused before boot: no board's logs.
    EXPECT_EQ(r.err.find("---- kernel"), std::string::npos) << r.err;
    EXPECT_TRUE(entries(tmp).empty());
    // A --file target outside the guest root never reaches the host.
    EXPECT_NE(access(dir.file("escaped").c_str(), F_OK), 0);
}

// Bad command lines end with 2, inputs that cannot be used with 125. The command "true" would end
// with 0 on a booted board, so neither status can come from it. The names become part of the test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Runner, RefusedBeforeBoot,
    ::testing::Values(
        refused_case{"EmptyCard",
                     {"run", "--card", "@/card.img", "--", "true"},
                     "empty",
                     125,
                     "card image @ is empty (0 bytes)"},
        refused_case{"CardNotAPowerOfTwo",
                     {"run", "--card", "@/card.img", "--", "true"},
                     "odd",
                     125,
                     "has 3145728 bytes: QEMU takes only sizes that are powers of two"},
        refused_case{"CardIsAFolder",
                     {"run", "--card", "@/card.img", "--", "true"},
                     "folder",
                     125,
                     "card image"},
        refused_case{"CardNotWritable",
                     {"run", "--card", "@/card.img", "--", "true"},
                     "immutable",
                     125,
                     "card image @: Operation not permitted"},
        refused_case{"CardMissing",
                     {"run", "--card", "@/none.img", "--", "true"},
                     "",
                     125,
                     "No such file or directory"},
        refused_case{"BlkdebugRulesMissing",
                     {"run", "--card", "blkdebug:@/rules:@/card.img", "--", "true"},
                     "",
                     125,
                     "blkdebug rules"},
        refused_case{"FileOutsideTheGuestRoot",
                     {"run", "--file", "@/host.txt:/../../../escaped", "--", "true"},
                     "",
                     125,
                     "the guest path must be absolute, without . or .."},
        refused_case{"FileRelative",
                     {"run", "--file", "@/host.txt:etc/x", "--", "true"},
                     "",
                     125,
                     "the guest path must be absolute"},
        refused_case{
            "UnknownOption", {"run", "--bogus", "--", "true"}, "", 2, "unknown option '--bogus'"},
        refused_case{"OptionWithoutValue", {"run", "--card"}, "", 2, "--card needs a value"},
        refused_case{"TimeoutNotANumber",
                     {"run", "--timeout", "5s", "--", "true"},
                     "",
                     2,
                     "--timeout 5s: not a number of seconds"},
        refused_case{"RunWithoutCommand", {"run"}, "", 2, "run needs -- COMMAND"},
        refused_case{"UnknownMode", {"start"}, "", 2, "unknown mode 'start'"},
        refused_case{"UnknownCardKind",
                     {"card", "weird", "@/x.img"},
                     "",
                     2,
                     "unknown card kind 'weird' (partitioned, bare, small)"}),
    [](const ::testing::TestParamInfo<refused_case> &p) { return p.param.name; });

// Scenario lines the board's module cannot give: status 2 and the file and line, before boot.
struct refused_line_case {
    const char *name;
    const char *text; // the scenario file
    int line;         // the line refused
    const char *message;
};

class ScenarioRefused : public ::testing::TestWithParam<refused_line_case>
{
};

// The guest command is "echo booted", so its word missing from standard output shows that the
// command did not run on a board with the refused line left out.
TEST_P(ScenarioRefused, NamesFileAndLine)
{
    SKIP_WITHOUT_BOARD();
    const refused_line_case &c = GetParam();
    scratch_dir dir("runner");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string file = dir.file("board.txt");
    std::ofstream(file) << c.text;
    run_options o;
    o.timeout_s = 60;
    o.env = {"TMPDIR=" + tmp};
    run_result r = run_program(runner, {runner, "run", "--scenario", file, "--", "echo booted"}, o);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string where = file + ":" + std::to_string(c.line) + ": ";
    size_t at = r.err.find(where);
    ASSERT_NE(at, std::string::npos) << r.err;
    // The search starts behind the file and line, so the reason must follow them. The assertion
    // before it is needed: npos plus a length would wrap round to a small offset and the search
    // would run from there.
    EXPECT_NE(r.err.find(c.message, at + where.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("booted"), std::string::npos) << r.out;
    EXPECT_TRUE(entries(tmp).empty());
}

// Several cases sit just past a limit: 17 sequence items where 16 are kept, a ninth fail line
// where 8 are kept, and 256 for a value of one byte. If the module's limits change, these inputs
// must move with them.
INSTANTIATE_TEST_SUITE_P(
    Runner, ScenarioRefused,
    ::testing::Values(
        // The lines before the refused one are good: each is taken, none ends the reading.
        refused_line_case{"Clock", "# a clock\npin 28 stuck 1\n\nrtc step 1\n", 4,
                          "'rtc step 1' is not modelled"},
        refused_line_case{"SerialPort", "board_type 0x2 0x1000\nuart_write -1\n", 2,
                          "'uart_write -1' is not modelled"},
        refused_line_case{"CardDirective", "card drop_after 9437184\n", 1, "is not modelled"},
        refused_line_case{"PinFollow", "pin 32 follow\n", 1, "'pin 32 follow' is not modelled"},
        refused_line_case{"PinLevel", "pin 30 level 1\n", 1, "is not modelled"},
        refused_line_case{"MissingCardNode", "missing /dev/mmc01\n", 1, "is not modelled"},
        refused_line_case{"FailOfACall", "fail GPIO_SET 1\nfail mount 1\n", 2,
                          "fail mount: the board's module fails only its own requests"},
        refused_line_case{"FailWithAPath", "fail GPIO_GET path /dev/pexio all\n", 1, "EIO only"},
        refused_line_case{"FailWithOtherErrno", "fail ICR_DAY all errno EBUSY\n", 1, "EIO only"},
        refused_line_case{"FailWithAResult", "fail GPIO_SET 3- result 1\n", 1, "EIO only"},
        refused_line_case{"FailCountsFrom1", "fail GPIO_SET 0,2\n", 1, "counted from 1"},
        refused_line_case{"PinTheModuleLacks", "pin 200 stuck 1\n", 1,
                          "pin 200: the board's module has pins 0..127"},
        refused_line_case{"StuckAtTwo", "pin 28 stuck 2\n", 1, "written as: pin N stuck 0|1"},
        refused_line_case{"ByteTooLarge", "irSupport 256\n", 1, "written as: irSupport N"},
        refused_line_case{"SequenceTooLong",
                          "pin 36 seq 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n", 1,
                          "keeps 16 items"},
        refused_line_case{"TooManyFailLines",
                          "fail GPIO_SET 1\nfail GPIO_SET 2\nfail GPIO_SET 3\nfail GPIO_SET 4\n"
                          "fail GPIO_SET 5\nfail GPIO_SET 6\nfail GPIO_SET 7\nfail GPIO_SET 8\n"
                          "fail GPIO_SET 9\n",
                          9, "keeps 8 fail lines"}),
    [](const ::testing::TestParamInfo<refused_line_case> &p) { return p.param.name; });

// The scenario's one line is accepted elsewhere (the Clock case has it before its refused line),
// so the first refusal can only come from giving both options. A scenario file that does not exist
// is also a usage error, status 2.
TEST(RunnerUsage, ScenarioWithBoardParameters)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("runner");
    std::string file = dir.file("board.txt");
    std::ofstream(file) << "pin 28 stuck 1\n";
    run_result r = run_program(
        runner, {runner, "run", "--scenario", file, "--board", "present=0", "--", "true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--board and --scenario both choose the board"), std::string::npos)
        << r.err;
    r = run_program(runner, {runner, "run", "--scenario", dir.file("none.txt"), "--", "true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.file("none.txt") + ": cannot be read"), std::string::npos) << r.err;
}

// Printing the help starts no board, so this test does not skip on a host without one.
TEST(RunnerUsage, HelpGoesToStandardOutput)
{
    run_result r = run_program(runner, {runner, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("tools/board run [OPTIONS] -- COMMAND"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("124 a bound ran out, 125 the board failed"), std::string::npos);
}

// Every signal that ends the runner while the command runs, with a terminal on its standard
// input: status 128+N, the terminal as it was, no work folder, no QEMU, the card unlocked.
class EndedBySignal : public ::testing::TestWithParam<int>
{
};

TEST_P(EndedBySignal, PutsEverythingBack)
{
    SKIP_WITHOUT_BOARD();
    int sig = GetParam();
    scratch_dir dir("runner");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string card = dir.file("card.img");
    ASSERT_TRUE(make_card("bare", card));
    // Besides receiving the UART's bytes, this path is on QEMU's command line, where qemu_pid_with
    // looks for it.
    std::string uart1 = dir.file("uart1");
    board_session b;
    ASSERT_TRUE(
        b.start({"--card", card, "--uart1", uart1}, "echo up; sleep 600", {"TMPDIR=" + tmp}))
        << b.problem;
    // "up" comes from the guest, so the signal is sent while the command runs and not during boot.
    // The sleep is far longer than the waits here, so the command cannot end by itself first.
    ASSERT_TRUE(b.pty.expect("up\r\n", nullptr, 60000)) << b.transcript();
    // These two checks show that the run did change the terminal and did lock the card. Without
    // them the checks after the exit would also pass for a runner that never touched either.
    EXPECT_FALSE(same_settings(b.pty.current(), b.pty.initial()));
    EXPECT_FALSE(lock_is_free(card));
    b.pty.signal(sig);
    int status = -1, got = 0;
    ASSERT_TRUE(b.pty.wait_exit(&status, &got, 20000)) << b.pty.report();
    // For example SIGHUP (1) must give 129 and SIGTERM (15) must give 143.
    EXPECT_EQ(status, 128 + sig) << "signal " << got;
    EXPECT_TRUE(same_settings(b.pty.current(), b.pty.initial()))
        << describe_settings(b.pty.current()) << "\n"
        << describe_settings(b.pty.initial());
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_EQ(qemu_pid_with(uart1), -1);
    EXPECT_TRUE(lock_is_free(card));
}

// SIGKILL has no place in this list: a process cannot catch it, so the runner could put nothing
// back.
INSTANTIATE_TEST_SUITE_P(Runner, EndedBySignal,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGPIPE),
                         [](const ::testing::TestParamInfo<int> &p) {
                             // sigabbrev_np gives the name without its prefix, such as "TERM" for
                             // SIGTERM, which is valid in a test name.
                             return std::string(sigabbrev_np(p.param));
                         });

// QEMU killed under the runner: the board failed, and QEMU's end is named.
TEST(RunnerFaults, QemuThatDies)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("runner");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string uart1 = dir.file("uart1");
    board_session b;
    ASSERT_TRUE(b.start({"--uart1", uart1}, "echo up; sleep 600", {"TMPDIR=" + tmp})) << b.problem;
    ASSERT_TRUE(b.pty.expect("up\r\n", nullptr, 60000)) << b.transcript();
    pid_t q = qemu_pid_with(uart1);
    // Must stop the test before kill: with the -1 of a failed search, kill would signal every
    // process the user may signal.
    ASSERT_GT(q, 0);
    kill(q, SIGKILL);
    int status = -1;
    ASSERT_TRUE(b.pty.wait_exit(&status, nullptr, 20000)) << b.pty.report();
    // The status is the runner's own for a failed board, not 128 + 9 = 137, which would suggest
    // that the runner itself had been sent the signal.
    EXPECT_EQ(status, 125);
    EXPECT_NE(b.pty.output().find(
                  "tools/board: qemu-system-arm was killed by signal 9 before the board's "
                  "command ended"),
              std::string::npos)
        << b.transcript();
    EXPECT_TRUE(same_settings(b.pty.current(), b.pty.initial()));
    EXPECT_TRUE(entries(tmp).empty());
}

// A card in use by one run is refused to a second; once the first is over it is free again.
TEST(RunnerFaults, SharedCardIsRefusedWhileInUse)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("runner");
    std::string card = dir.file("card.img");
    ASSERT_TRUE(make_card("bare", card));
    board_session first;
    // "read line" keeps the first board running, and so the card in use, until the test sends a
    // line. The second run happens in between.
    ASSERT_TRUE(first.start({"--card", card}, "echo up; read line; echo got $line"))
        << first.problem;
    ASSERT_TRUE(first.pty.expect("up\r\n", nullptr, 60000)) << first.transcript();
    board_result second = board_run({"--card", card}, "echo second", 60);
    EXPECT_EQ(second.status, 125);
    EXPECT_NE(second.err.find("card image " + card + " is in use by another board run"),
              std::string::npos)
        << second.err;
    // No output at all: the second command never ran.
    EXPECT_EQ(second.out, "");
    first.pty.send("one\r");
    int status = -1;
    first.finish(&status);
    EXPECT_EQ(status, 0) << first.transcript();
    // The same arguments as the refused run, now that the first is over. Only the lock has
    // changed, so success here shows that it was released.
    board_result third = board_run({"--card", card}, "echo third", 60);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.out, "third\n");
}

// TMPDIR holds the work folder, whose paths reach QEMU's options: commas and blanks work.
TEST(RunnerFaults, AnyTmpdir)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("runner");
    // QEMU splits option values at commas and reads two commas as one literal comma. Each comma of
    // a path must therefore be doubled: "c,,d" has to be passed as "c,,,,d".
    std::string tmp = dir.file("a,b c,,d");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string card = tmp + "/card,1.img";
    ASSERT_TRUE(make_card("bare", card));
    board_result r = board_run({"--card", card, "--uart1", tmp + "/uart,1"},
                               "echo fine; printf u >/dev/uart1", 60, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "fine\n");
    // The byte written in the guest is read back under the exact host name, which shows that the
    // UART's path arrived unchanged.
    EXPECT_EQ(read_file(tmp + "/uart,1"), "u");
    std::vector<std::string> left = entries(tmp);
    // The two entries are the card image and the UART file, which this test puts into TMPDIR
    // itself.
    EXPECT_EQ(left.size(), 2u) << "work folder left in " << tmp;
}

// End of input reaches the command as a hang-up once it has read everything: pt ends by its
// hang-up handling (the default action of SIGHUP, after the terminal is put back), and every
// byte it printed arrives first.
struct input_case {
    const char *name;
    const char *keys;
    const char *last_output; // what pt prints last, before its final prompt
};

class EndOfInput : public ::testing::TestWithParam<input_case>
{
};

TEST_P(EndOfInput, PtEndsOnTheHangUp)
{
    SKIP_WITHOUT_BOARD();
    const input_case &c = GetParam();
    // Standard input is the case's keys and then its end, with no terminal. The bounds are
    // staggered: the runner's 100 seconds run out before the 120 given here, and the test wants
    // the end within 30, so an end by either bound fails it.
    run_options o;
    o.input = c.keys;
    o.timeout_s = 120;
    long long started = monotonic_ms();
    run_result r = run_program(runner, {runner, "run", "--timeout", "100", "--", "pt"}, o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(monotonic_ms() - started, 30000);
    EXPECT_EQ(r.status, 128 + SIGHUP) << r.err;
    std::string out = from_board(r.out);
    const std::string prompt = "请选择测试项(默认值=0): ";
    size_t last = out.rfind(prompt);
    ASSERT_NE(last, std::string::npos) << out;
    // Nothing after the last prompt: pt was waiting for a key when the line went.
    EXPECT_EQ(out.substr(last + prompt.size()), "") << out;
    EXPECT_NE(out.find(c.last_output), std::string::npos) << out;
}

// Without input pt still prints its menu, whose last entry is the q line. The second case shows
// the help and then tests the SD card; no --card is given, so the last text is that no device was
// found.
INSTANTIATE_TEST_SUITE_P(
    Runner, EndOfInput,
    ::testing::Values(input_case{"NoInput", "", "[q] 退出测试"},
                      input_case{"KeysWithoutQ", "h\rd\r", "没有发现USB[/dev/mmc01]"}),
    [](const ::testing::TestParamInfo<input_case> &p) { return p.param.name; });

} // namespace

namespace
{

// Options for measured runs: --no-aslr turns the guest's address randomisation off before the
// command, --icount makes QEMU count instructions (the board still boots and runs).
struct measure_case {
    const char *name;
    std::vector<std::string> options;
    // The kernel's value as text: "2" is full randomisation, "0" is none.
    const char *randomize; // randomize_va_space as the command sees it
    bool icount;           // -icount on QEMU's command line
};

class MeasuredRuns : public ::testing::TestWithParam<measure_case>
{
};

TEST_P(MeasuredRuns, OptionsReachTheBoard)
{
    SKIP_WITHOUT_BOARD();
    const measure_case &c = GetParam();
    scratch_dir dir("runner");
    std::string uart1 = dir.file("uart1");
    std::vector<std::string> options = {"--uart1", uart1};
    options.insert(options.end(), c.options.begin(), c.options.end());
    board_session b;
    // The read keeps the board up after the value is printed, so that QEMU is still there when its
    // command line is looked at. The Enter sent later lets the command end with status 0.
    ASSERT_TRUE(b.start(options, "cat /proc/sys/kernel/randomize_va_space; read x")) << b.problem;
    ASSERT_TRUE(b.pty.expect(std::string(c.randomize) + "\r\n", nullptr, 60000)) << b.transcript();
    pid_t q = qemu_pid_with(uart1);
    ASSERT_GT(q, 0);
    std::string cmdline = read_file("/proc/" + std::to_string(q) + "/cmdline");
    // /proc separates arguments with NUL bytes, so this finds -icount only with its value as the
    // very next argument. The NUL is added as a character because a string literal would be cut
    // off at it.
    EXPECT_EQ(cmdline.find(std::string("-icount") + '\0' + "shift=0,sleep=off") !=
                  std::string::npos,
              c.icount);
    b.pty.send("\r");
    int status = -1;
    b.finish(&status);
    EXPECT_EQ(status, 0) << b.transcript();
}

// All four combinations, so that an option which switches the other on or off is noticed.
INSTANTIATE_TEST_SUITE_P(
    Runner, MeasuredRuns,
    ::testing::Values(measure_case{"Default", {}, "2", false},
                      measure_case{"NoAslr", {"--no-aslr"}, "0", false},
                      measure_case{"Icount", {"--icount"}, "2", true},
                      measure_case{"Both", {"--icount", "--no-aslr"}, "0", true}),
    [](const ::testing::TestParamInfo<measure_case> &p) { return p.param.name; });

} // namespace

namespace
{

// The caller's terminal goes away (a station that closes its pseudo-terminal, a dropped ssh
// session): the runner ends as on SIGHUP and leaves nothing.
TEST(RunnerFaults, TerminalHungUp)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("runner");
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::string uart1 = dir.file("uart1");
    board_session b;
    ASSERT_TRUE(b.start({"--uart1", uart1}, "echo up; sleep 600", {"TMPDIR=" + tmp})) << b.problem;
    ASSERT_TRUE(b.pty.expect("up\r\n", nullptr, 60000)) << b.transcript();
    // Afterwards only the status, the work folder and QEMU are checked: the terminal is gone, so
    // there are no settings to compare.
    b.pty.hang_up();
    int status = -1;
    ASSERT_TRUE(b.pty.wait_exit(&status, nullptr, 20000)) << b.pty.report();
    EXPECT_EQ(status, 128 + SIGHUP);
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_EQ(qemu_pid_with(uart1), -1);
}

} // namespace
