// The simulated board itself, where a fault in it would hide a fault in pt: request numbers
// and records of the driver contract, the scenario's pin, clock, port and card rules, the
// failures it injects, every entry point, and the trace format.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "board.h"
#include "pty_session.h"
#include "run.h"

namespace
{

// One row of a check() table. The steps of a case run in order inside a single probe process, so
// the open descriptor, pin levels and failure counts carry over from one step to the next;
// separate cases share none of these.
struct probe_case {
    const char *name;
    const char *scenario;
    std::vector<std::pair<std::string, std::string>> steps; // command, its result
};

class SimBoard : public ::testing::Test
{
  protected:
    // An empty string means the namespaces were entered. Any other text is printed as the reason,
    // and the fatal assertion keeps the test body from running.
    void SetUp() override { ASSERT_EQ(enter_board_namespaces(), ""); }

    // Feeds the whole script to the probe as standard input; the probe ends by itself when that
    // input runs out.
    static run_result probe(const std::vector<std::string> &env, const std::string &script)
    {
        run_options opt;
        opt.env = env;
        opt.input = script;
        opt.timeout_s = 30;
        return run_program(SIM_PROBE, {"sim_probe"}, opt);
    }

    // Builds the input and the expected output from the same steps and compares the output as one
    // string, so a missing, extra or reordered line fails too. The probe echoes a command with its
    // words joined by single spaces, hence the tables must be written that way.
    static void check(const std::vector<probe_case> &cases)
    {
        for (const probe_case &c : cases) {
            SCOPED_TRACE(c.name);
            // A board per case: scenario state and trace start afresh, and the trace printed on
            // failure holds this case alone.
            board_dir dir(c.scenario);
            std::string script, want;
            for (const auto &[cmd, result] : c.steps) {
                script += cmd + "\n";
                want += cmd + " -> " + result + "\n";
            }
            run_result r = probe(dir.env(), script);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, want) << r.err << "\ntrace:\n" << dir.trace_text();
        }
    }
};

} // namespace

TEST_F(SimBoard, AnswersTheContractRequestNumbersAndNoOther)
{
    // The raw numbers follow the Linux ioctl layout: direction in the top two bits, then size,
    // type byte and command number. 0x80046802 is read, size 4, type 0x68, number 2. The refused
    // ones are each wrong in a single field or belong to another device, so a board matching only
    // part of a number is caught. The rtc_time case encodes size 0x20 (32) where the request has
    // 0x24 (36).
    check({
        {"pexio",
         "",
         {{"open /dev/pexio", "fd"},
          {"gpio GPIO_SET 32 1", "ret 0 value 1"},
          {"gpio GPIO_GET 32", "ret 0 value 1"},
          {"gpio GPIO_DIR 32", "ret 0 value 0"},
          {"gpio GPIO_DIR_OUT 32", "ret 0 value 0"},
          {"icr ICR_DAY 10", "ret 0"},
          {"icr ICR_NIGHT 10", "ret 0"},
          {"ioctl 0x80046802", "err ENOTTY"}, // another command number
          {"ioctl 0x4004680b", "err ENOTTY"}, // GPIO_GET with the write direction
          {"ioctl 0x80086801", "err ENOTTY"}, // size field 8
          {"ioctl 0x80046901", "err ENOTTY"}, // another type byte
          {"ioctl 0x80247009", "err ENOTTY"}, // the RTC request on the wrong device
          {"gpio GPIO_GET 256", "err EINVAL"}}},
        {"rtc and uart",
         "",
         {{"open /dev/rtc", "fd"},
          {"ioctl 0x80046801", "err ENOTTY"},
          {"ioctl 0x80207009", "err ENOTTY"}, // an rtc_time of another size
          {"close", "ret 0"},
          {"open /dev/uart1", "fd"},
          {"line", "ret 0"},
          {"ioctl 0x40145501", "err ENOTTY"}, // the size of the whole record encoded
          {"write 16 0", "ret 16"}}},
        {"step count passed by value",
         "",
         {{"open /dev/pexio", "fd"},
          {"icr ICR_DAY 0", "err EINVAL"},
          {"icr ICR_NIGHT 1001", "err EINVAL"}}},
    });
}

// Checks the fields through the probe's decoding and also as single bytes, so that a wrong offset
// shared by board and probe would still show. Bytes 27, 30 and 102 border the two board type words
// and must keep the filler 238.
TEST_F(SimBoard, BootRecordFieldsAtTheirOffsets)
{
    // The type words are little-endian: 0x100B is stored as byte 100 = 11 (0x0b) and byte 101 = 16
    // (0x10). `parm 120 1,2` writes consecutive bytes from 120 on, which puts the 2 at 121.
    check({
        {"defaults",
         "",
         {{"open /dev/pexio", "fd"},
          {"boot", "hi 0x2 lo 0x100e video 0 ir 1 lens 0 wifi 0 audio 1 local 0"},
          {"byte 27", "byte 238"},
          {"byte 30", "byte 238"},
          {"byte 102", "byte 238"}}},
        {"set by the scenario",
         "board_type 0x2 0x100B\nvideoinType 12\nirSupport 0\nlensType 3\nwifiSupport 2\n"
         "audioSupport 0\nlocalOutput 1\nparm 120 1,2\n",
         {{"open /dev/pexio", "fd"},
          {"boot", "hi 0x2 lo 0x100b video 12 ir 0 lens 3 wifi 2 audio 0 local 1"},
          {"byte 28", "byte 2"},
          {"byte 29", "byte 0"},
          {"byte 100", "byte 11"},
          {"byte 101", "byte 16"},
          {"byte 121", "byte 2"}}},
        {"read failure",
         "fail GET_BOOT_PARMS all errno EFAULT\n",
         {{"open /dev/pexio", "fd"}, {"boot", "err EFAULT"}}},
    });
}

// Output 30 drives input 28 and output 31 drives 29, both inverted: an idle input reads 1, and
// setting its output to 1 pulls it to 0. The reads of 29 in between prove that the pairs do not
// affect each other.
TEST_F(SimBoard, PinsLoopbackStuckSequencesAndReadBack)
{
    // In the second case a stuck input ignores its wire, so 28 stays 1 while 30 is set. An
    // inverted pin still returns the written value from GPIO_SET and differs only when read back.
    // A sequence moves on by one at each read and then holds its last value: 1, 1, 0, 0. Stuck 2
    // shows that a value outside 0 and 1 reaches the caller unchanged.
    check({
        {"alarm pairs wired back, active low",
         "",
         {{"open /dev/pexio", "fd"},
          {"gpio GPIO_GET 28", "ret 0 value 1"},
          {"gpio GPIO_SET 30 1", "ret 0 value 1"},
          {"gpio GPIO_GET 28", "ret 0 value 0"},
          {"gpio GPIO_GET 29", "ret 0 value 1"},
          {"gpio GPIO_SET 31 1", "ret 0 value 1"},
          {"gpio GPIO_GET 29", "ret 0 value 0"},
          {"gpio GPIO_SET 30 0", "ret 0 value 0"},
          {"gpio GPIO_GET 28", "ret 0 value 1"}}},
        {"modes",
         "pin 28 stuck 1\npin 32 inverted\npin 36 seq 1,1,0\npin 40 level 1\npin 41 stuck 2\n",
         {{"open /dev/pexio", "fd"},
          {"gpio GPIO_SET 30 1", "ret 0 value 1"},
          {"gpio GPIO_GET 28", "ret 0 value 1"},
          {"gpio GPIO_SET 32 1", "ret 0 value 1"},
          {"gpio GPIO_GET 32", "ret 0 value 0"},
          {"gpio GPIO_GET 36", "ret 0 value 1"},
          {"gpio GPIO_GET 36", "ret 0 value 1"},
          {"gpio GPIO_GET 36", "ret 0 value 0"},
          {"gpio GPIO_GET 36", "ret 0 value 0"},
          {"gpio GPIO_GET 40", "ret 0 value 1"},
          {"gpio GPIO_GET 41", "ret 0 value 2"}}},
    });
}

// Each `fail` rule keeps its own count, starting at 1. With `pin 28 2,3` the read of pin 29 is not
// counted, so the second and third reads of 28 fail and the fourth works again. Without an errno
// in the rule the error is EIO.
TEST_F(SimBoard, InjectedFailuresCountTheirOwnCalls)
{
    // In the third case `any 3` counts across all kinds of call: the open is 1, GPIO_SET is 2 and
    // GPIO_GET is 3, which fails. The next GPIO_SET is the second of its kind, so `2-` makes it
    // return 1, yet pin 30 does go to 0 and 28 reads 1 again.
    check({
        {"the second GPIO_SET",
         "fail GPIO_SET 2\n",
         {{"open /dev/pexio", "fd"},
          {"gpio GPIO_SET 30 1", "ret 0 value 1"},
          {"gpio GPIO_SET 30 0", "err EIO"},
          {"gpio GPIO_GET 28", "ret 0 value 0"}, // the refused write did nothing
          {"gpio GPIO_SET 30 0", "ret 0 value 0"}}},
        {"per pin",
         "fail GPIO_GET pin 28 2,3\n",
         {{"open /dev/pexio", "fd"},
          {"gpio GPIO_GET 28", "ret 0 value 1"},
          {"gpio GPIO_GET 29", "ret 0 value 1"},
          {"gpio GPIO_GET 28", "err EIO"},
          {"gpio GPIO_GET 28", "err EIO"},
          {"gpio GPIO_GET 28", "ret 0 value 1"}}},
        {"any call, from the third on, with a result",
         "fail any 3\nfail GPIO_SET 2- result 1\n",
         {{"open /dev/pexio", "fd"},
          {"gpio GPIO_SET 30 1", "ret 0 value 1"},
          {"gpio GPIO_GET 28", "err EIO"},
          {"gpio GPIO_SET 30 0", "ret 1"},
          {"gpio GPIO_GET 28", "ret 0 value 1"}}}, // carried out all the same
        {"a missing device",
         "missing /dev/pexio\n",
         {{"open /dev/pexio", "err ENOENT"}, {"stat /dev/pexio", "err ENOENT"}}},
    });
}

// With a step each reading is the previous one plus that many seconds, carried into the minute:
// 08:05:59 is followed by 08:06:00. The day of the year counts from 0, so 1 February is 31 and 13
// June is 163.
TEST_F(SimBoard, ClockReadings)
{
    // Listed seconds replace only the seconds field: after 57 comes 2 with the minute still 05.
    // The failing second read leaves the 2 for the third, and the last entry repeats once the list
    // is used up.
    check({
        {"steps over a minute",
         "rtc start 2014-02-01 08:05:57\nrtc step 1\n",
         {{"open /dev/rtc", "fd"},
          {"rtc", "2014-02-01 08:05:57 wday 6 yday 31"},
          {"rtc", "2014-02-01 08:05:58 wday 6 yday 31"},
          {"rtc", "2014-02-01 08:05:59 wday 6 yday 31"},
          {"rtc", "2014-02-01 08:06:00 wday 6 yday 31"}}},
        {"explicit seconds, a failed read does not use one up",
         "rtc start 2014-02-01 08:05:00\nrtc seconds 57,2\nfail RTC_RD_TIME 2\n",
         {{"open /dev/rtc", "fd"},
          {"rtc", "2014-02-01 08:05:57 wday 6 yday 31"},
          {"rtc", "err EIO"},
          {"rtc", "2014-02-01 08:05:02 wday 6 yday 31"},
          {"rtc", "2014-02-01 08:05:02 wday 6 yday 31"}}},
        {"stopped",
         "rtc step 0\n",
         {{"open /dev/rtc", "fd"},
          {"rtc", "2014-06-13 13:18:18 wday 5 yday 163"},
          {"rtc", "2014-06-13 13:18:18 wday 5 yday 163"}}},
        {"real time does not move without time passing",
         "",
         {{"open /dev/rtc", "fd"},
          {"rtc", "2014-06-13 13:18:18 wday 5 yday 163"},
          {"rtc", "2014-06-13 13:18:18 wday 5 yday 163"}}},
    });
}

TEST_F(SimBoard, RealTimeClockAdvancesWithElapsedTime)
{
    // Not a check() table, because the second reading depends on how long the machine takes and
    // has no single right value.
    board_dir dir("");
    run_result r = probe(dir.env(), "open /dev/rtc\nrtc\nsleep 1100\nrtc\n");
    std::smatch m;
    // Sleeping 1.1 s must advance the clock by at least one second. Anything from 19 to 29 is
    // accepted, so a slow host does not fail the test. The dot does not match a newline; the
    // middle `.*\n` therefore skips exactly the line of the sleep command.
    static const std::regex later(
        "rtc -> 2014-06-13 13:18:18 .*\n.*\nrtc -> 2014-06-13 13:18:(19|2[0-9]) ");
    EXPECT_TRUE(std::regex_search(r.out, m, later)) << r.out;
}

TEST_F(SimBoard, SerialPortWritesAndLineSettings)
{
    // `uart_write` lists the result of each write in turn: a full 16, then -1 as EIO, then a short
    // count of 8, which stays in force for later writes. The read-only case fails with EBADF
    // although its scenario asks for no failure.
    check({
        {"write results",
         "uart_write 16,-1,8\n",
         {{"open /dev/uart1", "fd"},
          {"line", "ret 0"},
          {"write 16 0", "ret 16"},
          {"write 16 0", "err EIO"},
          {"write 16 0", "ret 8"},
          {"write 16 0", "ret 8"}}},
        {"read-only handle", "", {{"open_ro /dev/uart1", "fd"}, {"write 16 0", "err EBADF"}}},
        {"port missing", "missing /dev/uart1\n", {{"open /dev/uart1", "err ENOENT"}}},
    });
}

TEST_F(SimBoard, CardMountsOnMntAndKeepsItsFiles)
{
    // Size and checksum used below: the probe writes bytes counting up modulo 256, so 1 MiB holds
    // 4096 full runs of 0 to 255, each adding up to 32640, which gives 133693440. The start value
    // only rotates the runs, so writing from 120 or from 0 gives the same sum.
    const std::string mib = "1048576";
    // The order of steps carries the meaning: a second mount is EBUSY while the first stands,
    // umount is EBUSY until the file is closed, and the file vanishes from /mnt on umount and
    // returns with its size on the next mount. On the dropping card both writes report success;
    // only reading back shows that the second MiB is gone. Type 0x4d44 is the FAT magic number.
    check({
        {"nodes",
         "missing /dev/mmc11\n",
         {{"stat /dev/mmc01", "blk 179:1"},
          {"stat /dev/mmc011", "blk 179:2"},
          {"stat /dev/mmc11", "err ENOENT"},
          {"stat /dev/mmc111", "blk 179:18"},
          {"mount /dev/mmc11 /mnt vfat", "err ENOENT"}}},
        {"mount rules",
         "fail mount 1\n",
         {{"mount /dev/mmc01 /mnt vfat", "err EIO"},
          {"mount /dev/mmc01 /mnt ext4", "err EINVAL"},
          {"mount /dev/mmc01 /mnt vfat", "ret 0"},
          {"mount /dev/mmc011 /mnt vfat", "err EBUSY"},
          {"statfs /mnt", "type 0x4d44 bsize 4096 blocks 1947136 bavail 1900000"},
          {"umount /mnt", "ret 0"},
          {"umount /mnt", "err EINVAL"}}},
        {"files live on the card only while it is mounted",
         "statfs 4096 2560 2560\n",
         {{"mount /dev/mmc01 /mnt vfat", "ret 0"},
          {"statfs /mnt", "type 0x4d44 bsize 4096 blocks 2560 bavail 2560"},
          {"unlink /mnt/usbtest.dat", "err ENOENT"},
          {"open /mnt/usbtest.dat create", "fd"},
          {"write " + mib + " 120", "ret " + mib},
          {"lseek 0", "ret 0"},
          {"read " + mib, "ret " + mib + " sum 133693440"},
          {"umount /mnt", "err EBUSY"},
          {"close", "ret 0"},
          {"umount /mnt", "ret 0"},
          {"stat /mnt/usbtest.dat", "err ENOENT"},
          {"mount /dev/mmc01 /mnt vfat", "ret 0"},
          {"stat /mnt/usbtest.dat", "reg " + mib}}},
        {"a card that loses what comes after 1 MiB",
         "card drop_after 1048576\n",
         {{"mount /dev/mmc01 /mnt vfat", "ret 0"},
          {"open /mnt/usbtest.dat create", "fd"},
          {"write " + mib + " 0", "ret " + mib},
          {"write " + mib + " 0", "ret " + mib},
          {"lseek 0", "ret 0"},
          {"read " + mib, "ret " + mib + " sum 133693440"},
          {"read " + mib, "ret 0 sum 0"}}},
        {"failures",
         "fail statfs all\nfail open path /mnt/usbtest.dat all errno EACCES\n",
         {{"mount /dev/mmc01 /mnt vfat", "ret 0"},
          {"statfs /mnt", "err EIO"},
          {"open /mnt/usbtest.dat create", "err EACCES"},
          {"open /mnt/other.dat create", "fd"}}},
    });
}

TEST_F(SimBoard, CardWithoutMediumDoesNotMount)
{
    // Sets just the preload and the scenario by hand instead of taking dir.env(). The same empty
    // scenario mounts when run with env(), so the medium comes from the environment and not from
    // the scenario text.
    board_dir dir("");
    std::vector<std::string> env = {"LD_PRELOAD=" + board_preload(),
                                    "SIM_BOARD_SCENARIO=" + dir.scenario()};
    run_result r = probe(env, "mount /dev/mmc01 /mnt vfat\n");
    EXPECT_EQ(r.out, "mount /dev/mmc01 /mnt vfat -> err ENOMEDIUM\n") << r.err;
}

TEST_F(SimBoard, EveryEntryPointIsServed)
{
    // A preloaded library replaces functions by symbol name, so every variant a program may be
    // linked against has to be caught separately; one that slips through would reach the host's
    // files.
    std::vector<std::pair<std::string, std::string>> steps;
    for (const char *open_call :
         {"open", "open64", "open_2", "open64_2", "openat", "openat64", "openat_2", "openat64_2"}) {
        steps.push_back({std::string(open_call) + " /dev/pexio", "fd"});
        // A pin request succeeds only on a handle the board knows, which tells a simulated open
        // from one that merely returned some descriptor.
        steps.push_back({"gpio GPIO_SET 32 1", "ret 0 value 1"}); // a simulated handle
        steps.push_back({"close", "ret 0"});
    }
    for (const char *stat_call :
         {"stat", "stat64", "lstat", "lstat64", "fstatat", "fstatat64", "statx"})
        steps.push_back({std::string(stat_call) + " /dev/mmc01", "blk 179:1"});
    // Has to come before the statfs and creat steps, which work on the mounted card.
    steps.push_back({"mount /dev/mmc01 /mnt vfat", "ret 0"});
    for (const char *statfs_call : {"statfs", "statfs64"})
        steps.push_back({std::string(statfs_call) + " /mnt",
                         "type 0x4d44 bsize 4096 blocks 1947136 bavail 1900000"});
    // The file is closed and removed at the end of each round, so creat64 starts without it and
    // the closing umount2 does not find the card busy.
    for (const char *creat_call : {"creat", "creat64"}) {
        steps.push_back({std::string(creat_call) + " /mnt/x.dat", "fd"});
        steps.push_back({"write 100 0", "ret 100"});
        steps.push_back({"lseek64 0", "ret 0"});
        steps.push_back({"close", "ret 0"});
        steps.push_back({"stat /mnt/x.dat", "reg 100"});
        steps.push_back({"unlinkat /mnt/x.dat", "ret 0"});
    }
    steps.push_back({"umount2 /mnt", "ret 0"});
    check({{"entry points", "", steps}});
}

TEST_F(SimBoard, TraceLinesAsDocumented)
{
    // The scenario lets the script reach a failed request and a port limit. `uart_write 8` is a
    // ceiling here: a write of 3 bytes still returns 3.
    board_dir dir("uart_write 8\nfail GPIO_GET 2\n");
    run_result r = probe(dir.env(), "open /dev/pexio\nboot\ngpio GPIO_DIR_OUT 30\n"
                                    "gpio GPIO_SET 30 1\ngpio GPIO_GET 28\ngpio GPIO_GET 28\n"
                                    "icr ICR_DAY 10\nclose\nopen /dev/uart1\nline\nwrite 3 160\n"
                                    "mount /dev/mmc01 /mnt vfat\nstatfs /mnt\numount /mnt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Without the times, the pid and the descriptor numbers.
    std::string trace = std::regex_replace(dir.trace_text(), std::regex("(^|\n)[0-9]+ "), "$1");
    // The pid stands in both the start and the end line.
    trace = std::regex_replace(trace, std::regex("pid=[0-9]+"), "pid=N");
    // Tied to flags=0x2 so that only the results of the two opens are masked. All other results,
    // including the mount's, stay under comparison.
    trace = std::regex_replace(trace, std::regex("(flags=0x2) = [0-9]+"), "$1 = FD");
    EXPECT_EQ(trace, "0 start pid=N exe=sim_probe scenario=" + dir.scenario() +
                         "\n"
                         "1 open /dev/pexio flags=0x2 = FD\n"
                         "2 ioctl /dev/pexio GET_BOOT_PARMS = 0\n"
                         "3 ioctl /dev/pexio GPIO_DIR_OUT pin=30 value=0 = 0\n"
                         "4 ioctl /dev/pexio GPIO_SET pin=30 value=1 = 0\n"
                         "5 ioctl /dev/pexio GPIO_GET pin=28 value=0 = 0\n"
                         "6 ioctl /dev/pexio GPIO_GET pin=28 = -1 EIO\n"
                         "7 ioctl /dev/pexio ICR_DAY steps=10 = 0\n"
                         "8 close /dev/pexio = 0\n"
                         "9 open /dev/uart1 flags=0x2 = FD\n"
                         "10 ioctl /dev/uart1 UART_SET_LINE words=9600,3,0,0,0 = 0\n"
                         "11 write /dev/uart1 len=3 hex=a0a1a2 = 3\n"
                         "12 mount /dev/mmc01 /mnt type=vfat flags=0x0 data=null = 0\n"
                         "13 statfs /mnt bsize=4096 blocks=1947136 bavail=1900000 = 0\n"
                         "14 umount /mnt = 0\n"
                         "0 end pid=N open=/dev/uart1\n"); // the probe never closed it
}

TEST_F(SimBoard, BadScenarioStopsTheProgramAtStart)
{
    // A line silently ignored would make a test pass on a board it did not describe.
    for (const char *line : {"bogus 1", "pin 300 stuck 1", "pin 28 stuck", "fail GPIO_SETT 1",
                             "fail GPIO_SET", "fail GPIO_SET 0", "fail GPIO_SET 1 errno ENOPE",
                             "rtc start 2014-13", "missing /dev/nothing", "uart_write 16,x",
                             "videoinType 256", "board_type 2", "card drop 1"}) {
        SCOPED_TRACE(line);
        board_dir dir(std::string("# comment\n") + line + "\n");
        run_result r = probe(dir.env(), "open /dev/pexio\n");
        // Status 125 with empty output means the program ended before the probe handled its first
        // command.
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("sim/board: " + dir.scenario() + ":2: "), std::string::npos) << r.err;
    }
}

TEST_F(SimBoard, ChildrenRunWithoutThePreload)
{
    // pt's children (the shell of the hand-over commands, camdiag) must run on the plain system.
    if (under_emulation())
        GTEST_SKIP() << "the shell is a host program here: an ARM preload cannot load into it";
    board_dir dir("");
    run_options opt;
    opt.env = dir.env();
    // The shell expands LD_PRELOAD from its own environment, which is what its children would
    // inherit; empty brackets mean that nothing is passed on.
    run_result r = run_program("/bin/sh", {"sh", "-c", "echo \"[$LD_PRELOAD]\""}, opt);
    EXPECT_EQ(r.out, "[]\n") << r.err;
    // Without this check the test would also pass if the preload had never been loaded. The trace
    // line proves that it was active in the shell itself.
    EXPECT_NE(dir.trace_text().find(" exe=sh "), std::string::npos) << dir.trace_text();
}
