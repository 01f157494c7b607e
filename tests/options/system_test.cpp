// The installed camdiag, under the names of the option and word-list requests, against the
// simulated main application in a private network namespace: the frames it receives, what
// camdiag prints on both streams, and its exit status.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "expect.h"
#include "ns.h"
#include "run.h"
#include "scratch.h"

namespace
{

// Runs the installed program under different start-up names and compares the raw request it sends,
// both output streams and the exit status with fixed expectations. Most tests use the Peer
// fixture, which enters the private network, forks a simulated peer and waits for its ready file.
// Each table row then starts the program once and reads back the bytes the peer dumped, so a row
// passes only if the frame and the text both match. The last test starts no peer and covers the
// refused connection. The network must be entered before the fork, because the child inherits it.
const std::string REPLY = "sim answer";

// One row of a table. `out` leaves out the peer's answer, because run_cases appends REPLY itself
// whenever `frame_hex` is not empty.
struct sys_case {
    std::string argv0;
    std::vector<std::string> args;
    std::string frame_hex; // empty: nothing may reach the peer
    std::string out;       // what camdiag prints before the peer's answer
    std::string err;
};

// "-l 2 -m x" -> {"-l", "2", "-m", "x"}; "''" is an empty word.
std::vector<std::string> words(const char *line)
{
    std::vector<std::string> w = split("", line);
    // The list that split returns starts with an entry for its first argument, empty here, so it
    // is dropped to leave only the words of the line.
    w.erase(w.begin());
    return w;
}

void enter_namespace()
{
    // The static makes the process enter the namespace once; later tests check the stored result
    // again. An ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    static const std::string failure = enter_private_network();
    ASSERT_EQ(failure, "") << "no private network namespace";
}

// The installed program, started under `argv0` as its start-up name.
run_result run_camdiag(const std::string &argv0, const std::vector<std::string> &args)
{
    // The start-up name travels as argv[0] while the path stays the same, so one binary can be
    // tried under each request name.
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options opt;
    opt.timeout_s = 20;
    return run_program(std::string(STAGE_BIN) + "/camdiag", argv, opt);
}

// One simulated camcore on 127.0.0.1:7001 that appends every frame it receives to a file.
class Peer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(enter_namespace());
        ASSERT_FALSE(scratch_.path.empty());
        dir_ = scratch_.path;
        dump_ = dir_ + "/frames";
        log_ = dir_ + "/log";
        std::string ready = dir_ + "/ready";
        // The child gets its own copy of the strings, so the c_str() pointers in argv stay valid
        // until exec replaces the process.
        pid_ = fork();
        if (pid_ == 0) {
            const char *argv[] = {"camcore",     "--dump",  dump_.c_str(), "--log",
                                  log_.c_str(),  "--ready", ready.c_str(), "--reply",
                                  REPLY.c_str(), nullptr};
            exec_program(CAMCORE_BIN, const_cast<char **>(argv), environ);
            // Reached only if exec fails. _exit skips the exit handlers and stream buffers
            // inherited from the test process, which would otherwise run or be written twice.
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        // Polls every 10 ms up to 1000 times, so about 10 seconds at most. A child that dies early
        // is not noticed here; the access check after the loop reports it.
        for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i) {
            timespec ts{0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        ASSERT_EQ(access(ready.c_str(), F_OK), 0) << "camcore did not come up";
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when pid_ may still be -1. kill(-1) would
        // signal every process the user may signal, so the guard must stay. waitpid then reaps the
        // child before the next test starts its own peer.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Each case against a fresh dump: the bytes received (or none), both streams, status 0.
    void run_cases(const std::vector<sys_case> &cases)
    {
        for (const auto &c : cases) {
            std::string line = c.argv0;
            // Long words are shortened in the failure trace only: a word of 100000 bytes appears
            // as "<100000 bytes>", while the program still gets it whole.
            for (const auto &a : c.args)
                line += " " + (a.size() > 40 ? "<" + std::to_string(a.size()) + " bytes>" : a);
            SCOPED_TRACE(line);
            // Removing the dump keeps frames of the previous row out of this comparison. It relies
            // on the peer opening the path again for each frame.
            unlink(dump_.c_str());
            run_result r = run_camdiag(c.argv0, c.args);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(to_hex(read_file(dump_)), strip_blanks(c.frame_hex));
            // An answer is expected only when a frame was sent. A request refused locally prints
            // its own text and nothing more.
            EXPECT_EQ(r.out, c.frame_hex.empty() ? c.out : c.out + REPLY + "\n");
            EXPECT_EQ(r.err, c.err);
        }
    }

    scratch_dir scratch_{"options-sys"};
    std::string dir_, dump_, log_;
    // -1 means no child to stop.
    pid_t pid_ = -1;
};

// Wraps a block as request code 38, which is the 00000026 of the spelled-out frame in the first
// test.
std::string debug_frame(const std::string &block)
{
    return option_frame_hex(38, block);
}
// The same wrapping for request code 67.
std::string motion_frame(const std::string &block)
{
    return option_frame_hex(67, block);
}
// `len` counts the 12-byte header and the packed words with their zero bytes; `count` is given
// separately because it can exceed the number of words packed. For gdbcfg, a and bb it is 12 + 7 +
// 2 + 3 = 24, or 0x18.
std::string word_frame(uint32_t len, uint32_t count, const std::vector<std::string> &w)
{
    return to_hex(header(len, 1001, count) + zwords(w));
}

// The block when no option took effect: level, display and module unset, option mask 00.
const std::string NO_DEBUG = debug_block(ONES4, ONES4, NO_MODULE, "00");

} // namespace

TEST_F(Peer, SetDebugFrames)
{
    // The first row spells out a whole frame: 0x30 is 48 bytes, made of a 12-byte header, a 4-byte
    // size and 32 bytes of fields, and 0x24 is 36, the size word plus the fields. In the last byte
    // -d sets 01, -m sets 02 and -l sets 04, so all three give 07, and -h gives ff. Display digits
    // are read as binary from the first three: 1011 becomes 101, or 5. A rejected level such as 9
    // prints a line and leaves its bit clear, yet the frame still goes out. Seven words are
    // refused before anything is sent.
    run_cases({
        {"setDebug", words("-l 2 -m rtsp -d 111"),
         "00000030 00000026 00000001 00000024"
         "00000002 00000007 72747370 00000000 00000000 00000000 00 010101010101 07",
         "", ""},
        {"setDebug", {}, debug_frame(NO_DEBUG), "", ""},
        {"setDebug", words("-h"), debug_frame(debug_block(ONES4, ONES4, NO_MODULE, "ff")),
         SET_DEBUG_HELP, ""},
        {"setDebug", words("-h -d 10"),
         debug_frame(debug_block(ONES4, "00000002", NO_MODULE, "ff")), SET_DEBUG_HELP, ""},
        {"setDebug", words("-l 9"), debug_frame(NO_DEBUG), LEVEL_LINE, ""},
        {"setDebug", words("-l -1"), debug_frame(NO_DEBUG), LEVEL_LINE, ""},
        {"setDebug", words("-l x"), debug_frame(debug_block("00000000", ONES4, NO_MODULE, "04")),
         "", ""},
        {"setDebug", words("-m abcdefghijklmnopqrst"),
         debug_frame(debug_block(ONES4, ONES4, module_hex("abcdefghijklmnop"), "02")), "", ""},
        {"setDebug", words("-d 1011"), debug_frame(debug_block(ONES4, "00000005", NO_MODULE, "01")),
         "", ""},
        {"setDebug", words("-d 2"), debug_frame(debug_block(ONES4, "00000000", NO_MODULE, "01")),
         "", ""},
        {"setDebug", words("-d 1 -d 100"),
         debug_frame(debug_block(ONES4, "00000004", NO_MODULE, "01")), "", ""},
        {"setDebug", words("-l3 word -mrtsp"),
         debug_frame(debug_block("00000003", ONES4, module_hex("rtsp"), "06")), "", ""},
        // A start-up name that only begins with setDebug: getopt names it as typed.
        {"setDebugNow", words("-x -l 1"),
         debug_frame(debug_block("00000001", ONES4, NO_MODULE, "04")), "",
         "setDebugNow: invalid option -- 'x'\n"},
        {"setDebug", words("-d"), debug_frame(NO_DEBUG), "",
         "setDebug: option requires an argument -- 'd'\n"},
        // Words the C libraries' option readers take differently unless told: a lone '-' is
        // passed over, "--" ends the options, "--l5" is the letters '-', 'l' and its value,
        // and a value missing after a passed-over word is reported.
        {"setDebug", words("- -l 4"), debug_frame(debug_block("00000004", ONES4, NO_MODULE, "04")),
         "", ""},
        {"setDebug", words("word -d 11 -- -l 2"),
         debug_frame(debug_block(ONES4, "00000003", NO_MODULE, "01")), "", ""},
        {"setDebug", words("--l5"), debug_frame(debug_block("00000005", ONES4, NO_MODULE, "04")),
         "", "setDebug: invalid option -- '-'\n"},
        {"setDebug", words("word -l"), debug_frame(NO_DEBUG), "",
         "setDebug: option requires an argument -- 'l'\n"},
        {"setDebug", words("-l 1 -m a -d 1 x"), "",
         "arg is too more,eg.setDebug -l 2 -m rtsp -d 111\n", ""},
        {"setDebug",
         {"-m", std::string(100000, 'M'), "-d", std::string(100000, '1')},
         debug_frame(debug_block(ONES4, "00000007", module_hex(std::string(16, 'M')), "03")),
         "",
         ""},
    });
}

TEST_F(Peer, MotionTestFrames)
{
    // Forty characters, nine more than the trace prints, so the cut after 31 shows.
    const std::string long_name = std::string(31, 'A') + "BCDEFGHIJ";
    // The flag byte follows the order of the options: -h then -cX ends as 01, while -cX then -h
    // ends as ff, and the printed text comes in the same order. At most two words are accepted,
    // which is why "-h -cX" is sent but "-h -c X" is refused.
    run_cases({
        {"motionTest", words("-c UNI_TILT_DOWN"), motion_frame(motion_block("UNI_TILT_DOWN", "01")),
         motion_trace("UNI_TILT_DOWN"), ""},
        {"motionTest", {}, motion_frame(MOTION_UNSET + "00"), "", ""},
        {"motionTest", words("-h"), motion_frame(MOTION_UNSET + "ff"), MOTION_HELP, ""},
        {"motionTest", words("-h -cX"), motion_frame(motion_block("X", "01")),
         MOTION_HELP + motion_trace("X"), ""},
        {"motionTest", words("-cX -h"), motion_frame(motion_block("X", "ff")),
         motion_trace("X") + MOTION_HELP, ""},
        {"motionTest",
         {"-c", long_name},
         motion_frame(motion_block(long_name, "01")),
         motion_trace(long_name.substr(0, 31)),
         ""},
        {"motionTest", words("-x"), motion_frame(MOTION_UNSET + "00"), "",
         "motionTest: invalid option -- 'x'\n"},
        {"motionTest", words("-c"), motion_frame(MOTION_UNSET + "00"), "",
         "motionTest: option requires an argument -- 'c'\n"},
        {"motionTest", words("-c a b"), "", "arg is too more,eg.motionTest -c UNI_TILT_DOWN\n", ""},
        {"motionTest", words("-h -c X"), "", "arg is too more,eg.motionTest -c UNI_TILT_DOWN\n",
         ""},
    });
}

TEST_F(Peer, DebugQueries)
{
    const std::string get_help = "getDebug : Get debug parm.\n\te.g. getDebug\n";
    const std::string log_help = "debugLog : Print all debuginfo before.\n\te.g. debugLog\n";
    // Both queries are a bare 12-byte header with count 0, and codes 0x27 and 0x28 are 39 and 40.
    // Unlike in setDebug, -h prints help and sends nothing. The word count is checked first, so
    // two or more words give the "too more" line even when they are valid options.
    run_cases({
        {"getDebug", {}, "0000000c 00000027 00000000", "", ""},
        {"debugLog", {}, "0000000c 00000028 00000000", "", ""},
        {"getDebug", words("-h"), "", get_help, ""},
        {"getDebug", words("x"), "", "para is error e.g. getDebug -h\n", ""},
        {"getDebug", words("-x"), "", get_help, "getDebug: invalid option -- 'x'\n"},
        {"getDebug", words("-h -h"), "", "arg is too more,eg.getDebug\n", ""},
        {"debugLog", words("-h"), "", log_help, ""},
        {"debugLog", words("x"), "", "para is error e.g. debugLog -h\n", ""},
        {"debugLog", words("a b c"), "", "arg is too more,eg.debugLog \n", ""},
    });
}

TEST_F(Peer, WordLists)
{
    // Sizes on both sides of the 512-byte frame limit. Header and "gdbcfg" take 12 + 7 = 19 bytes,
    // so a word of 492 plus its zero byte gives exactly 512, and 493 no longer fits.
    const std::string w492(492, 'a'), w493(493, 'b'), w600(600, 'c');
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i)
        many.push_back("ab");
    std::vector<std::string> packed{"gdbcfg"};
    // Each "ab" takes 3 bytes, so 164 of them fill 19 + 492 = 511 bytes and one more would make
    // 514.
    packed.insert(packed.end(), many.begin(), many.begin() + 164);
    // Packing stops at the first word that does not fit: after the 600-byte word even the short
    // "x" is left out. The count still covers every word given plus the start-up name, so the
    // receiver sees 3 while only one word arrived. An empty word takes a single zero byte.
    run_cases({
        {"gdbcfg", {"a", "bb"}, "00000018 000003e9 00000003 67646263666700 6100 626200", "", ""},
        {"gdbcfg", {}, word_frame(19, 1, {"gdbcfg"}), "", ""},
        {"gdbcfgX", {"-h", "--x", ""}, word_frame(28, 4, {"gdbcfgX", "-h", "--x", ""}), "", ""},
        {"gdbcfg", {w492}, word_frame(512, 2, {"gdbcfg", w492}), "", ""},
        {"gdbcfg", {w493}, word_frame(19, 2, {"gdbcfg"}), "", ""},
        {"gdbcfg", {w600, "x"}, word_frame(19, 3, {"gdbcfg"}), "", ""},
        {"gdbcfg", many, word_frame(511, 301, packed), "", ""},
        // The longest single word execve passes is 128 KiB.
        {"gdbcfg", {std::string(100000, 'z')}, word_frame(19, 2, {"gdbcfg"}), "", ""},
    });
}

// The simulated peer decodes what it receives; its log shows the fields as camdiag packed them.
TEST_F(Peer, PeerDecodesTheBlocks)
{
    // The three requests share one log, which nothing clears between them, so it is read once at
    // the end and searched for each line.
    run_camdiag("setDebug", words("-l 2 -m rtsp -d 111"));
    run_camdiag("motionTest", words("-c UNI_TILT_DOWN"));
    run_camdiag("gdbcfg", {"a", "bb"});
    std::string log = read_file(log_);
    EXPECT_NE(log.find("setDebug code=38 count=1 len=48 level=2 display=7 module=\"rtsp\" "
                       "mask=0x07"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("motionTest code=67 count=1 len=48 cmd=\"UNI_TILT_DOWN\" flag=0x01"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("gdbcfg code=1001 count=3 len=24 words \"gdbcfg\" \"a\" \"bb\""),
              std::string::npos)
        << log;
}

// Nobody on the port: the option lines still come first, then the transport's line; status 0.
TEST(NoPeer, OptionAndWordRequestsEndWithStatusZero)
{
    // No peer is started here, and one from an earlier test was stopped by its TearDown, so the
    // connection to the port is refused.
    ASSERT_NO_FATAL_FAILURE(enter_namespace());
    struct {
        const char *argv0;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"setDebug", {"-h"}, SET_DEBUG_HELP},
        {"motionTest", {"-cX"}, motion_trace("X")},
        {"gdbcfg", {"a"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv0);
        run_result r = run_camdiag(c.argv0, c.args);
        EXPECT_EQ(r.status, 0);
        // 111 is ECONNREFUSED on Linux. The text is compared exactly, spelling included, and no
        // newline follows it.
        EXPECT_EQ(r.out, c.out + "connect failre errno=111");
        EXPECT_EQ(r.err, "");
    }
}
