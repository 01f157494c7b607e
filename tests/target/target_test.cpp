// What the camera build must hold on the build machine too: the code is ARMv5TE soft-float
// little-endian, frames leave big-endian and driver records stay little-endian, the installed
// programs start through the host's shell; SQLite is loaded only when first used (glibc build)
// or needs nothing on the board (static build).
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client_peer.h"
#include "ns.h"
#include "pexio.h"
#include "request.h"
#include "run.h"
#include "scratch.h"

#include <sqlite3.h>

namespace
{

std::string bytes_of(const void *p, size_t n)
{
    return std::string(static_cast<const char *>(p), n);
}

TEST(CameraBuild, CodeIsArmV5teSoftFloatLittleEndian)
{
    if (!under_emulation()) GTEST_SKIP() << "host build";
#if defined(__arm__)
    EXPECT_EQ(__ARM_ARCH, 5);
#ifndef __ARMEL__
    ADD_FAILURE() << "not little-endian";
#endif
#ifndef __SOFTFP__
    ADD_FAILURE() << "not soft-float";
#endif
#else
    ADD_FAILURE() << "the camera build's tests are not ARM code";
#endif
    // The installed camdiag: 32-bit little-endian ARM, EABI 5, soft-float.
    std::string elf = read_file(std::string(STAGE_BIN) + "/camdiag");
    ASSERT_GE(elf.size(), sizeof(Elf32_Ehdr));
    Elf32_Ehdr h;
    memcpy(&h, elf.data(), sizeof h);
    EXPECT_EQ(h.e_ident[EI_CLASS], ELFCLASS32);
    EXPECT_EQ(h.e_ident[EI_DATA], ELFDATA2LSB);
    EXPECT_EQ(h.e_machine, EM_ARM);
    EXPECT_EQ(h.e_flags & EF_ARM_EABIMASK, static_cast<unsigned>(EF_ARM_EABI_VER5));
    EXPECT_TRUE(h.e_flags & EF_ARM_ABI_FLOAT_SOFT);
}

TEST(ByteOrder, FramesBigEndianDriverRecordsLittleEndian)
{
    uint8_t frame[FRAME_AREA_SIZE] = {};
    ASSERT_EQ(build_plain_frame(frame, 12), 12);
    EXPECT_EQ(hex(bytes_of(frame, 12)), "00 00 00 0c 00 00 00 0c 00 00 00 00");
    const char *texts[] = {"8000"};
    ASSERT_EQ(build_arg_frame(frame, 15, 2, texts, 1), 20);
    EXPECT_EQ(hex(bytes_of(frame, 20)),
              "00 00 00 14 00 00 00 0f 00 00 00 02 00 00 00 08 38 30 30 30");
    // The GPIO record as pt hands it to the driver: {pin, value}, native little-endian words.
    gpio_arg arg = {0x1c, 0x01020304};
    static_assert(sizeof arg == 8);
    EXPECT_EQ(hex(bytes_of(&arg, sizeof arg)), "1c 00 00 00 04 03 02 01");
}

class InstalledCommands : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(enter_private_network(), ""); }
};

// pt starts setSerial485Status through /bin/sh -c: the host's shell must find a command it can
// run, with argv[0] as typed. Nothing listens here, so camdiag reports the refused connection.
TEST_F(InstalledCommands, RunFromTheShellUnderTheirNames)
{
    run_options opt;
    opt.env = {std::string("PATH=") + STAGE_BIN + ":/usr/bin:/bin"};
    run_result r = run_program("/bin/sh", {"sh", "-c", "getIp; setPort 1"}, opt);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out.substr(0, 24), "connect failre errno=111");
    EXPECT_EQ(r.err, "");
}

TEST_F(InstalledCommands, LinkedCommandKeepsItsName)
{
    scratch_dir scratch("target-test");
    ASSERT_FALSE(scratch.path.empty());
    const std::string &dir = scratch.path;
    ASSERT_TRUE(link_command(std::string(STAGE_BIN) + "/camdiag", dir + "/getIp"));
    run_options opt;
    opt.env = {"PATH=" + dir + ":/usr/bin:/bin"};
    run_result r = run_program("/bin/sh", {"sh", "-c", "getIp"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "connect failre errno=111");
    EXPECT_EQ(r.err, "");
}

#ifdef CAMDIAG_SQLITE_ON_DEMAND
bool sqlite_mapped()
{
    return read_file("/proc/self/maps").find("libsqlite3.so") != std::string::npos;
}

int first_value(void *out, int, char **values, char **)
{
    *static_cast<std::string *>(out) = values[0] ? values[0] : "(null)";
    return 0;
}

TEST(SqliteOnDemand, LoadedByTheFirstCallAndThenUsed)
{
    ASSERT_FALSE(sqlite_mapped()) << "loaded before any call";
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_TRUE(sqlite_mapped());
    std::string value;
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, "create table t(v); insert into t values (41 + 1); select v from t;",
                           first_value, &value, &err),
              SQLITE_OK);
    sqlite3_free(err);
    EXPECT_EQ(value, "42");
    char **cells = nullptr;
    int rows = 0, columns = 0;
    EXPECT_EQ(sqlite3_get_table(db, "select v from t", &cells, &rows, &columns, nullptr),
              SQLITE_OK);
    EXPECT_EQ(rows, 1);
    sqlite3_free_table(cells);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// A camera without libsqlite3.so.0: the database cannot be opened, which check_rs232 reports as
// it does for a database it cannot open, after one line naming the missing library.
TEST(SqliteOnDemand, MissingLibraryFailsTheOpen)
{
    if (!under_emulation()) GTEST_SKIP() << "needs a guest root of its own";
    struct stat st;
    if (stat("/usr/lib/arm-linux-gnueabi/libsqlite3.so.0", &st) == 0)
        GTEST_SKIP() << "the emulator would find this host's multiarch libsqlite3";
    ASSERT_EQ(enter_private_mounts(), "");
    ASSERT_EQ(mount_tmpfs("/home"), ""); // nothing of this run may reach the real /home
    // The guest root: the C library and a database file, no SQLite. On a tmpfs beside the
    // staging tree, not over /tmp, which may hold the build itself.
    const std::string root = std::string(STAGE_BIN) + "/../../ondemand-root";
    ASSERT_TRUE(mkdir(root.c_str(), 0755) == 0 || errno == EEXIST);
    ASSERT_EQ(mount_tmpfs(root), "");
    for (const char *d : {"/usr", "/usr/lib", "/camcore"})
        ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
    ASSERT_EQ(symlink("usr/lib", (root + "/lib").c_str()), 0);
    for (const char *f : {"ld-linux.so.3", "libc.so.6"})
        ASSERT_EQ(symlink((std::string("/usr/arm-linux-gnueabi/lib/") + f).c_str(),
                          (root + "/usr/lib/" + f).c_str()),
                  0);
    FILE *db = fopen((root + "/camcore/ipc_db").c_str(), "w");
    ASSERT_NE(db, nullptr);
    fclose(db);
    std::vector<std::string> cmd = emulator_command();
    for (size_t i = 0; i + 1 < cmd.size(); ++i)
        if (cmd[i] == "-L") cmd[i + 1] = root;
    cmd.insert(cmd.end(), {"-0", "check_rs232", std::string(STAGE_BIN) + "/camdiag"});
    run_result r = run_program(cmd[0], cmd);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "check_rs232: libsqlite3.so.0: cannot open shared object file: No such file or "
              "directory\n");
}
#endif

// A guest root of its own on a tmpfs beside the staging tree (not over /tmp, which may hold the
// build itself), with /camcore, for runs that must not find the build machine's libraries.
std::string private_guest_root(const char *name)
{
    const std::string root = std::string(STAGE_BIN) + "/../../" + name;
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return "";
    if (mount_tmpfs(root) != "") return "";
    if (mkdir((root + "/camcore").c_str(), 0755) != 0) return "";
    return root;
}

// The static build carries its C library and SQLite: on a root that holds nothing but the
// database, check_rs232 reads the stored mode and mirrors it into /home/usage232.
TEST(StaticBuild, CheckRs232NeedsNoLibraryOnTheBoard)
{
    const std::string camdiag = std::string(STAGE_BIN) + "/camdiag";
    if (!under_emulation() || !linked_statically(camdiag))
        GTEST_SKIP() << "not the static camera build";
    ASSERT_EQ(enter_private_mounts(), "");
    ASSERT_EQ(mount_tmpfs("/home"), "");
    const std::string root = private_guest_root("static-root");
    ASSERT_NE(root, "");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((root + "/camcore/ipc_db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table serial_config_table(serial_type integer, rs232_mode);"
                           "insert into serial_config_table values (2, 1), (1, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<std::string> cmd = emulator_command();
    for (size_t i = 0; i + 1 < cmd.size(); ++i)
        if (cmd[i] == "-L") cmd[i + 1] = root;
    cmd.insert(cmd.end(), {"-0", "check_rs232", camdiag});

    run_result r = run_program(cmd[0], cmd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    struct stat st;
    ASSERT_EQ(stat("/home/usage232", &st), 0) << "mode 0 makes the marker";
    EXPECT_EQ(st.st_mode & 07777, 0u);

    ASSERT_EQ(sqlite3_exec(db,
                           "update serial_config_table set rs232_mode = 1 where serial_type = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    r = run_program(cmd[0], cmd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_NE(stat("/home/usage232", &st), 0) << "mode 1 removes the marker";
    sqlite3_close(db);
}

// Where the static camdiag's code is loaded: the lowest address of its loadable segments.
uint32_t first_load_address(const std::string &elf)
{
    Elf32_Ehdr h;
    if (elf.size() < sizeof h) return 0;
    memcpy(&h, elf.data(), sizeof h);
    uint32_t lowest = UINT32_MAX;
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        Elf32_Phdr ph;
        size_t at = h.e_phoff + size_t{i} * h.e_phentsize;
        if (at + sizeof ph > elf.size()) return 0;
        memcpy(&ph, elf.data() + at, sizeof ph);
        if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
    }
    return lowest == UINT32_MAX ? 0 : lowest;
}

// A run of a command that sends one frame executes code only in the pages in front of the first
// page-table boundary (2 MiB), which the kernel's fault-around maps at the first fault without
// the rest of the code. A function on that path that camdiag/client/startup.ld does not name
// works all the same and costs a further 16-page window on the board: only its address shows
// it. QEMU logs every piece of code it translates, once, before its first run.
TEST(StaticBuild, GetIpRunsOnlyTheCodeOfItsStartupPages)
{
    const std::string camdiag = std::string(STAGE_BIN) + "/camdiag";
    if (!under_emulation() || !linked_statically(camdiag))
        GTEST_SKIP() << "not the static camera build";
    ASSERT_EQ(enter_private_network(), "");
    camcore_peer camcore;
    std::string why;
    ASSERT_TRUE(camcore.start({}, why)) << why;
    scratch_dir dir("startup-pages");
    ASSERT_FALSE(dir.path.empty());
    const std::string log = dir.file("code.log");
    std::vector<std::string> cmd = emulator_command();
    cmd.insert(cmd.end(), {"-d", "in_asm", "-D", log, "-0", "getIp", camdiag});
    run_result r = run_program(cmd[0], cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(r.out.size(), 1u) << "no reply: the run took the path of a failed connect";

    const uint32_t start = first_load_address(read_file(camdiag));
    const uint32_t boundary = 0x200000;
    ASSERT_GT(start, 0u);
    ASSERT_LT(start, boundary);
    std::ifstream in(log);
    std::string line, outside;
    size_t seen = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "0x") != 0 || line.find(':') == std::string::npos) continue;
        const uint32_t at = static_cast<uint32_t>(strtoul(line.c_str(), nullptr, 16));
        ++seen;
        // The kernel's user helpers (atomics, thread pointer) live in the vectors page.
        if ((at >= start && at < boundary) || at >= 0xffff0000u) continue;
        if (outside.size() < 2000) outside += line + "\n";
    }
    EXPECT_GT(seen, 100u) << "QEMU logged no code";
    EXPECT_EQ(outside, "") << "executed outside the start-up pages [" << std::hex << start << ", "
                           << boundary << ")";
}

} // namespace
