// camdiag from the deployable tarball on the virtual board: request frames over the guest
// kernel's TCP to sim/camcore, taskShow over the ARM kernel's /proc, check_rs232 on real SQLite
// files; and the runner's own bad cases.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "vboard.h"

namespace
{

std::string word(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// An argument request: {length, code, count} and one record {4 + n, text} per argument.
std::string argument_frame(uint32_t code, uint32_t count, const std::vector<std::string> &args)
{
    std::string body;
    for (const std::string &a : args)
        body += word(4 + a.size()) + a;
    return word(12 + body.size()) + word(code) + word(count) + body;
}

struct command_case {
    std::string line;   // as typed in the guest's shell
    std::string output; // what camdiag printed
    int status;
    std::string frame; // what sim/camcore received, empty: nothing
};

const std::vector<command_case> &commands()
{
    static const std::vector<command_case> table = {
        {"getIp", "ip:192.168.1.10 netmask:255.255.255.0\n", 0, word(12) + word(12) + word(0)},
        {"setPort 8000", "setPort ok\n", 0, argument_frame(15, 2, {"8000"})},
        {"setPort 1999", "port number should between [2000,65535]\n", 255, ""},
        {"WriteSensor 12 34", "WriteSensor ok\n", 0, argument_frame(101, 1, {"12:34"})},
        {"setSerial485Status 0", "rs485 released\n", 0, argument_frame(112, 2, {"0"})},
        {"gdbcfg a bb", "gdbcfg ok\n", 0,
         word(24) + word(1001) + word(3) + std::string("gdbcfg\0a\0bb\0", 12)},
        {"getIpAddress", "ip:192.168.1.10 netmask:255.255.255.0\n", 0,
         word(12) + word(12) + word(0)},
    };
    return table;
}

bool make_db(const std::string &path, int mode)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    std::string sql = "create table serial_config_table(serial_type integer, rs232_mode integer);"
                      "create table db_version(version integer); insert into db_version values(3);"
                      "insert into serial_config_table values(0, 1);"
                      "insert into serial_config_table values(1, " +
                      std::to_string(mode) + ");";
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    return sqlite3_close(db) == SQLITE_OK && ok;
}

// The table pages of a sound database overwritten with noise: a file SQLite cannot use.
bool damage_db(const std::string &path)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) return false;
    f.seekp(4096);
    std::string noise(4096 * 2, '\xa5');
    f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    return static_cast<bool>(f);
}

struct stat_entry {
    std::string name;
    char state;
    unsigned ppid;
};

// "pid (name) S ppid ...": the name between the first '(' and the last ')', cut to 15.
bool parse_stat(const std::string &line, unsigned *pid, stat_entry *e)
{
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
        return false;
    *pid = static_cast<unsigned>(std::stoul(line.substr(0, open)));
    e->name = line.substr(open + 1, close - open - 1).substr(0, 15);
    e->state = line[close + 2];
    e->ppid = static_cast<unsigned>(std::stoul(line.substr(close + 4)));
    return true;
}

} // namespace

TEST(CamdiagOnTheBoard, CommandsTaskShowAndSerialModeCheck)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("board");
    ASSERT_TRUE(make_db(dir.file("mode0.db"), 0));
    ASSERT_TRUE(make_db(dir.file("mode1.db"), 1));
    ASSERT_TRUE(make_db(dir.file("damaged.db"), 0));
    ASSERT_TRUE(damage_db(dir.file("damaged.db")));

    std::string script = "ln -s /usr/bin/camdiag /tmp/getIpAddress; export PATH=$PATH:/tmp;";
    int i = 0;
    for (const command_case &c : commands())
        script += "echo '== " + std::to_string(i++) + "'; " + c.line + "; echo \"== status $?\";";
    script += "echo '== dump'; od -An -tx1 -v /tmp/camcore.dump;"
              "echo '== help'; env help; echo '== taskShow'; taskShow; echo '== stat';"
              " for f in /proc/[0-9]*/stat; do cat $f; echo; done;"
              "echo '== rs232'; mkdir -p /camcore /home;"
              " cp /tmp/db/mode0.db /camcore/ipc_db; check_rs232; echo \"status $?\";"
              " stat -c '%a %s' /home/usage232;"
              " cp /tmp/db/mode1.db /camcore/ipc_db; check_rs232; echo \"status $?\";"
              " ls /home; touch /home/usage232;"
              " cp /tmp/db/damaged.db /camcore/ipc_db; check_rs232; echo \"status $?\";"
              " stat -c '%a %s' /home/usage232; cmp /tmp/db/damaged.db /camcore/ipc_db && "
              "echo unchanged; echo '== end'";
    board_result r = board_run({"--file", dir.file("mode0.db") + ":/tmp/db/mode0.db", "--file",
                                dir.file("mode1.db") + ":/tmp/db/mode1.db", "--file",
                                dir.file("damaged.db") + ":/tmp/db/damaged.db"},
                               script, 180);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::string frames;
    for (size_t k = 0; k < commands().size(); ++k) {
        const command_case &c = commands()[k];
        std::string next = k + 1 < commands().size() ? "== " + std::to_string(k + 1) : "== dump";
        EXPECT_EQ(between(r.out, "== " + std::to_string(k), next),
                  c.output + "== status " + std::to_string(c.status) + "\n")
            << c.line;
        frames += c.frame;
    }
    std::string dump = between(r.out, "== dump", "== help");
    std::erase(dump, '\n');
    EXPECT_EQ(dump, " " + hex(frames));

    // help: the usage text as the same sources print it on the host.
    run_result host = run_program(STAGE_BIN "/camdiag", {"help"});
    ASSERT_EQ(host.status, 0);
    EXPECT_EQ(between(r.out, "== help", "== taskShow"), host.out);

    // taskShow against the kernel's own stat lines: every kernel thread and sim/camcore as
    // /proc shows them (names with blanks and parentheses among them), and the total.
    std::string listing = between(r.out, "== taskShow", "== stat");
    std::map<unsigned, stat_entry> proc;
    std::istringstream stats(between(r.out, "== stat", "== rs232"));
    for (std::string line; std::getline(stats, line);) {
        unsigned pid = 0;
        stat_entry e;
        if (!line.empty() && parse_stat(line, &pid, &e)) proc[pid] = e;
    }
    std::map<unsigned, std::string> shown;
    std::istringstream rows(listing);
    std::string header, last;
    std::getline(rows, header);
    EXPECT_EQ(header, " tid   pid   stat   name");
    int count = 0;
    for (std::string line; std::getline(rows, line);) {
        if (line.rfind("dev_pthread", 0) == 0) {
            last = line;
            break;
        }
        unsigned pid = static_cast<unsigned>(std::stoul(line));
        shown[pid] = line;
        ++count;
    }
    EXPECT_EQ(last, "dev_pthread total num = " + std::to_string(count) + ",camcore_pthread num = 0")
        << listing;
    int compared = 0;
    for (const auto &[pid, e] : proc) {
        bool kernel = pid == 2 || e.ppid == 2;
        if (!kernel && e.name != "camcore" && pid != 1) continue;
        ASSERT_EQ(shown.count(pid), 1u) << pid << " " << e.name << "\n" << listing;
        char expected[64];
        // A worker's name carries its current work, which may change between the two looks.
        bool worker = e.name.rfind("kworker/", 0) == 0;
        snprintf(expected, sizeof expected, "%4u  %4u     %c    %s", pid, e.ppid, e.state,
                 e.name.c_str());
        if (worker)
            EXPECT_EQ(shown[pid].substr(0, 12), std::string(expected).substr(0, 12));
        else
            EXPECT_EQ(shown[pid], expected);
        ++compared;
    }
    EXPECT_GT(compared, 10) << listing;
    EXPECT_NE(listing.find("   1     0     S    init\n"), std::string::npos) << listing;

    // check_rs232: mode 0 makes the marker (no permission bits), mode 1 removes it, a damaged
    // database is reported by the database layer, ends with 255 and leaves marker and database
    // alone.
    EXPECT_EQ(between(r.out, "== rs232", "== end"),
              "status 0\n0 0\nstatus 0\n"
              "PRAGMA integrity_check failed:11, database disk image is malformed\n"
              "status 255\n644 0\nunchanged\n");
}

// The runner's own bad cases: each ends within its bound with its message and the board's
// logs, and leaves no QEMU behind.
struct runner_case {
    const char *name;
    std::vector<std::string> options;
    const char *init; // a replacement /init, or nullptr
    const char *env;  // an environment setting for the runner, or nullptr
    const char *script;
    int status;
    const char *message; // on standard error
    const char *log;     // in the logs shown
};

class Runner : public ::testing::TestWithParam<runner_case>
{
};

bool qemu_with(const std::string &marker)
{
    DIR *d = opendir("/proc");
    bool found = false;
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string cmd = read_file(std::string("/proc/") + e->d_name + "/cmdline");
        if (cmd.find("qemu-system-arm") != std::string::npos &&
            cmd.find(marker) != std::string::npos)
            found = true;
    }
    if (d) closedir(d);
    return found;
}

TEST_P(Runner, EndsWithinItsBound)
{
    SKIP_WITHOUT_BOARD();
    const runner_case &c = GetParam();
    scratch_dir dir("board");
    std::string uart1 = dir.file("uart1");
    std::vector<std::string> options = {"--uart1", uart1};
    options.insert(options.end(), c.options.begin(), c.options.end());
    if (c.init != nullptr) {
        std::ofstream(dir.file("init")) << c.init;
        chmod(dir.file("init").c_str(), 0755);
        options.insert(options.end(), {"--file", dir.file("init") + ":/init"});
    }
    // The work folder goes whatever the way out.
    std::string tmp = dir.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    std::vector<std::string> env = {"TMPDIR=" + tmp};
    if (c.env != nullptr) env.push_back(c.env);
    time_t started = time(nullptr);
    board_result r = board_run(options, c.script, 90, env);
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(time(nullptr) - started, 60);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
    DIR *left = opendir(tmp.c_str());
    int entries = 0;
    while (dirent *e = left ? readdir(left) : nullptr)
        entries += e->d_name[0] != '.';
    if (left) closedir(left);
    EXPECT_EQ(entries, 0) << "work folder left in " << tmp;
    EXPECT_FALSE(qemu_with(uart1));
}

INSTANTIATE_TEST_SUITE_P(
    Board, Runner,
    ::testing::Values(
        runner_case{"CommandThatHangs",
                    {"--timeout", "3"},
                    nullptr,
                    nullptr,
                    "echo waiting; sleep 600",
                    124,
                    "tools/board: the command did not end within 3 s; stopped the board",
                    "---- board console (ttyAMA0) ----\nwaiting\n"},
        runner_case{"InitThatEnds",
                    {},
                    "#!/bin/sh\necho leaving\nexit 1\n",
                    nullptr,
                    "true",
                    125,
                    "tools/board: the board's kernel panicked",
                    "Attempted to kill init"},
        runner_case{"InitThatNeverGetsThere",
                    {},
                    "#!/bin/sh\nexec /bin/busybox sleep 600\n",
                    "BOARD_BOOT_LIMIT=5",
                    "true",
                    124,
                    "tools/board: the board did not reach its command within 5 s; stopped it",
                    "Run /init as init process"},
        runner_case{"BoardParametersRefused",
                    {"--board", "stuck=28"},
                    nullptr,
                    nullptr,
                    "true",
                    125,
                    "tools/board: the board failed: the pexio module refused: stuck=28",
                    "pexio: stuck: cannot read"},
        // The kernel itself loads a module whatever names it does not know.
        runner_case{"UnknownBoardParameter",
                    {"--board", "stuk=28:1"},
                    nullptr,
                    nullptr,
                    "true",
                    125,
                    "tools/board: the board failed: the pexio module has no parameter 'stuk'",
                    "pexio: unknown parameter 'stuk' ignored"},
        runner_case{"ByteParameterOutOfRange",
                    {"--board", "videoin=300"},
                    nullptr,
                    nullptr,
                    "true",
                    125,
                    "tools/board: the board failed: the pexio module refused: videoin=300",
                    "pexio: videoin=300: a byte of the parameter record, 0 to 255"},
        runner_case{"PinBeyond32Bits",
                    {"--board", "stuck=4294967324:1"},
                    nullptr,
                    nullptr,
                    "true",
                    125,
                    "tools/board: the board failed: the pexio module refused: stuck=4294967324:1",
                    "pexio: stuck: cannot read"},
        runner_case{"StuckLevelNotALevel",
                    {"--board", "stuck=28:2"},
                    nullptr,
                    nullptr,
                    "true",
                    125,
                    "tools/board: the board failed: the pexio module refused: stuck=28:2",
                    "pexio: stuck: cannot read"}),
    [](const ::testing::TestParamInfo<runner_case> &p) { return p.param.name; });

// Without sim/camcore nothing listens on the command port; the status of the command is the
// runner's; the tarball is the one given.
TEST(RunnerOptions, NoCamcoreTarballAndStatus)
{
    SKIP_WITHOUT_BOARD();
    std::string tarball = tarball_in(BOARD_TOP_DIR "/build/armv5te");
    ASSERT_FALSE(tarball.empty());
    board_result r =
        board_run({"--no-camcore", "--tarball", tarball},
                  "getIp; echo; ls -l /usr/bin/pt | cut -c1-10; readlink /usr/bin/getIp; exit 7");
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out, "connect failre errno=111\n-rwxr-xr-x\ncamdiag\n");
}

// A runner killed outright takes its QEMU with it.
TEST(RunnerOptions, KilledRunnerLeavesNoQemu)
{
    SKIP_WITHOUT_BOARD();
    scratch_dir dir("board");
    std::string uart1 = dir.file("uart1");
    board_session b;
    // The runner cannot clean up after itself here: its work folder goes with the test's.
    ASSERT_TRUE(b.start({"--uart1", uart1}, "echo up; sleep 600", {"TMPDIR=" + dir.path}))
        << b.problem;
    ASSERT_TRUE(b.pty.expect("up\r\n", nullptr, 60000)) << b.transcript();
    EXPECT_TRUE(qemu_with(uart1));
    b.pty.signal(SIGKILL);
    int status = 0, sig = 0;
    b.pty.wait_exit(&status, &sig, 10000);
    EXPECT_EQ(sig, SIGKILL);
    for (int i = 0; i < 50 && qemu_with(uart1); ++i)
        usleep(100000);
    EXPECT_FALSE(qemu_with(uart1));
}
