// Key d: the SD card test on the simulated card.
#include <sys/stat.h>

#include "key_outputs.h"
#include "run.h"
#include "system.h"

// Runs pt with key d against a simulated card and compares up to three things: the printed text,
// the ordered calls on the card nodes and /mnt, and the test file left in the card's directory.
// The expected text is put together from pt_text pieces, with measured speeds masked because they
// vary from run to run. The expected calls are built in layers, from chunks to a mounted run to a
// full run, so a test for an early failure can spell out its short list instead. The last tests
// check which node a board id selects.
static std::string head(const std::string &node)
{
    return pt_text::sd_head(node);
}
static std::string tail(const std::string &node)
{
    return pt_text::sd_tail(node);
}
static const std::string &SIZES = pt_text::kSdSizes;
static std::string measured(int errors)
{
    return pt_text::sd_measured(errors);
}

// Calls on the card nodes, /mnt and the test file, without times and descriptors.
static std::string card_ops(const std::vector<trace_call> &calls)
{
    std::string s;
    for (const auto &c : calls) {
        // rfind with position 0 matches only at the start of the target, so this keeps targets
        // that begin with either prefix and drops the rest of the trace.
        if (c.target.rfind("/dev/mmc", 0) != 0 && c.target.rfind("/mnt", 0) != 0) continue;
        s += c.call + " " + c.words;
        for (const char *k : {"type", "flags", "data", "mode", "off", "len", "whence", "bavail"}) {
            std::string v = c.field(k);
            // Fields a call does not have are left out, so one loop serves every kind of call; the
            // order of the names here fixes their order in the expected strings.
            if (!v.empty()) s += std::string(" ") + k + "=" + v;
        }
        // A successful open returns a number that may differ between runs, so it becomes "fd"; a
        // failed one keeps its text, such as "-1 EIO".
        bool fd = c.call == "open" && !c.result.empty() && c.result[0] != '-';
        s += " = " + (fd ? std::string("fd") : c.result) + "\n";
    }
    return s;
}

static std::string chunk_ops(const char *call, int chunks)
{
    std::string s;
    // Offsets follow from the index: two chunks give off=0 and off=1048576, each transferred in
    // full.
    for (int i = 0; i < chunks; ++i)
        s += std::string(call) + " /mnt/usbtest.dat off=" + std::to_string(i * 1048576) +
             " len=1048576 = 1048576\n";
    return s;
}

// Calls from a successful mount to the unmount. The unlinked argument is the result of deleting an
// old file, "0" or "-1 ENOENT", and that deletion has to come before statfs. Ten chunks are always
// written, while stored_chunks says how many can be read back.
static std::string mounted_run_ops(const std::string &node, const std::string &unlinked,
                                   int stored_chunks)
{
    std::string reads = chunk_ops("read", stored_chunks);
    // A short file costs one more read that returns 0, after which reading stops. With 9 stored
    // chunks that read is at offset 9437184.
    if (stored_chunks < 10)
        reads += "read /mnt/usbtest.dat off=" + std::to_string(stored_chunks * 1048576) +
                 " len=1048576 = 0\n";
    return "mount " + node + " /mnt type=vfat flags=0x0 data=null = 0\n" +
           "unlink /mnt/usbtest.dat = " + unlinked + "\nstatfs /mnt bavail=1900000 = 0\n" +
           "open /mnt/usbtest.dat flags=0x242 mode=0777 = fd\n" + chunk_ops("write", 10) +
           "lseek /mnt/usbtest.dat off=0 whence=0 = 0\n" + reads +
           "close /mnt/usbtest.dat = 0\numount /mnt = 0\n";
}

// Adds the stat of the node, which is made once before the first mount; a run that mounts under
// the second name therefore uses mounted_run_ops for its later part.
static std::string full_run_ops(const std::string &node, const std::string &unlinked,
                                int stored_chunks)
{
    return "stat " + node + " = 0\n" + mounted_run_ops(node, unlinked, stored_chunks);
}

// The file left on the card holds byte j = (r + j) mod 256 for one r.
static void expect_pattern_file(const std::string &path, size_t size)
{
    std::string data = read_file(path);
    // Stops this helper before data[0] is read from a missing or empty file.
    ASSERT_EQ(data.size(), size);
    auto r0 = static_cast<unsigned char>(data[0]);
    // Mismatches are counted so that a bad file gives one failure message, not millions. The cast
    // to unsigned char makes the pattern wrap: with r0 = 250, byte 6 must be 0.
    size_t bad = 0;
    for (size_t j = 0; j < data.size(); ++j)
        bad += static_cast<unsigned char>(data[j]) != static_cast<unsigned char>(r0 + j);
    EXPECT_EQ(bad, 0u);
}

TEST_F(PtHw, SdCorrectCard)
{
    pt_result r = run("", {"d"});
    ASSERT_EQ(r.key_output.size(), 1u);
    EXPECT_EQ(show(mask_speeds(r.key_output[0])),
              show(gbk_tty(head("/dev/mmc01") + SIZES + measured(0) + tail("/dev/mmc01"))));
    EXPECT_EQ(card_ops(r.calls), full_run_ops("/dev/mmc01", "-1 ENOENT", 10));
    expect_pattern_file(r.card_dir + "/usbtest.dat", 10485760);
    auto ends = calls_of(r.calls, "end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].field("open"), "-");
}

TEST_F(PtHw, SdCardLosesTheLastChunk)
{
    pt_result r = run(scenario("sd_loses_last_chunk"), {"d"});
    ASSERT_EQ(r.key_output.size(), 1u);
    // All ten writes report success, so the loss shows only on reading back. The count is 1048576
    // - 4096: a pattern that runs through all 256 values equals any one constant byte 4096 times
    // per chunk, so 1044480 bytes differ.
    EXPECT_EQ(show(mask_speeds(r.key_output[0])),
              show(gbk_tty(head("/dev/mmc01") + SIZES + measured(1044480) + tail("/dev/mmc01"))));
    EXPECT_EQ(card_ops(r.calls), full_run_ops("/dev/mmc01", "-1 ENOENT", 9));
    expect_pattern_file(r.card_dir + "/usbtest.dat", 9437184);
}

TEST_F(PtHw, SdOldFileDeletedBeforeSpaceIsMeasured)
{
    // The old file has to be in the card directory before pt starts; only then does the unlink
    // return 0 instead of ENOENT.
    mkdir(dir.file("card").c_str(), 0755);
    FILE *f = fopen(dir.file("card/usbtest.dat").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("old", f);
    fclose(f);
    const scenario_key &c = kSdStorageBoard;
    pt_result r = run(scenario(c.scenario), {c.key});
    ASSERT_EQ(r.key_output.size(), 1u);
    EXPECT_EQ(show(mask_speeds(r.key_output[0])), show(gbk_tty(c.output)));
    EXPECT_EQ(card_ops(r.calls), full_run_ops("/dev/mmc11", "0", 10));
    expect_pattern_file(r.card_dir + "/usbtest.dat", 10485760);
}

TEST_F(PtHw, SdMountRetriedUnderTheSecondName)
{
    pt_result r = run(scenario("sd_mount_retry"), {"d"});
    ASSERT_EQ(r.key_output.size(), 1u);
    // The heading names the first node and the closing text the second, the one that was really
    // mounted.
    EXPECT_EQ(show(mask_speeds(r.key_output[0])),
              show(gbk_tty(head("/dev/mmc01") + SIZES + measured(0) + tail("/dev/mmc011"))));
    std::string ops = card_ops(r.calls);
    std::string first =
        "stat /dev/mmc01 = 0\nmount /dev/mmc01 /mnt type=vfat flags=0x0 data=null = -1 EIO\n";
    // Must stay an assertion: if ops were shorter than first, the substr below would throw for a
    // start past the end.
    ASSERT_EQ(ops.substr(0, first.size()), first);
    EXPECT_EQ(ops.substr(first.size()), mounted_run_ops("/dev/mmc011", "-1 ENOENT", 10));
}

TEST_F(PtHw, SdBothMountsFail)
{
    pt_result r = run(scenario("sd_mount_fails"), {"d"});
    EXPECT_KEY_OUTPUT(r, 0, head("/dev/mmc01") + "挂载SD盘失败\n" + tail("/dev/mmc011"));
    // With nothing mounted, the list ends at the second mount: no unlink, statfs or umount may
    // follow.
    EXPECT_EQ(card_ops(r.calls), "stat /dev/mmc01 = 0\n"
                                 "mount /dev/mmc01 /mnt type=vfat flags=0x0 data=null = -1 EIO\n"
                                 "mount /dev/mmc011 /mnt type=vfat flags=0x0 data=null = -1 EIO\n");
}

TEST_F(PtHw, SdNoMediumInTheSlot)
{
    pt_setup setup = hw_setup();
    // Without a card directory both nodes still pass the check for existence, so the failure comes
    // from mounting and prints the same text as when both mounts fail.
    setup.card = false;
    pt_result r = run("", {"d"}, setup);
    EXPECT_KEY_OUTPUT(r, 0, head("/dev/mmc01") + "挂载SD盘失败\n" + tail("/dev/mmc011"));
    EXPECT_TRUE(calls_of(r.calls, "umount").empty());
}

TEST_F(PtHw, SdNodeMissing)
{
    pt_result r = run(scenario("sd_no_node"), {"d"});
    EXPECT_KEY_OUTPUT(r, 0, "没有发现USB[/dev/mmc01]\n");
    EXPECT_EQ(card_ops(r.calls), "stat /dev/mmc01 = -1 ENOENT\n");
    // The board record is read and its device closed before the node is looked for, so these calls
    // appear even when the node is absent.
    EXPECT_EQ(pexio_ops(r.calls), "open\nGET_BOOT_PARMS = 0\nclose\n");
}

TEST_F(PtHw, SdExactlyTenMiBFreeIsEnough)
{
    pt_result r = run(scenario("sd_free_10mib"), {"d"});
    ASSERT_EQ(r.key_output.size(), 1u);
    // 10 MiB is 0.0098 of a GiB and prints as 0.01, the same figure as in the next test, so only
    // the measured part shows that the limit itself is accepted.
    EXPECT_EQ(show(mask_speeds(r.key_output[0])),
              show(gbk_tty(head("/dev/mmc01") + "磁盘分区大小:7.43(G)\n磁盘剩余空间:0.01(G)\n" +
                           measured(0) + tail("/dev/mmc01"))));
}

TEST_F(PtHw, SdJustBelowTenMiBFree)
{
    pt_result r = run(scenario("sd_free_below_10mib"), {"d"});
    EXPECT_KEY_OUTPUT(r, 0,
                      head("/dev/mmc01") + "磁盘分区大小:7.43(G)\n磁盘剩余空间:0.01(G)\n" +
                          "磁盘空间不足,请释放磁盘空间,测试需要10(M)磁盘空间\n" +
                          tail("/dev/mmc01"));
    // 2559 blocks is one short of 10 MiB if a block is 4096 bytes, as 2560 * 4096 = 10485760. The
    // old file is deleted before the space is judged, and the card is unmounted although no test
    // file was opened.
    EXPECT_EQ(card_ops(r.calls), "stat /dev/mmc01 = 0\n"
                                 "mount /dev/mmc01 /mnt type=vfat flags=0x0 data=null = 0\n"
                                 "unlink /mnt/usbtest.dat = -1 ENOENT\n"
                                 "statfs /mnt bavail=2559 = 0\numount /mnt = 0\n");
}

TEST_F(PtHw, SdSpaceUnknown)
{
    pt_result r = run(scenario("sd_statfs_fails"), {"d"});
    EXPECT_KEY_OUTPUT(
        r, 0, head("/dev/mmc01") + "获取硬盘信息失败,Input/output error\n" + tail("/dev/mmc01"));
    // The card is already mounted when statfs fails, so this path has to unmount it, exactly once.
    EXPECT_EQ(calls_of(r.calls, "umount").size(), 1u);
}

TEST_F(PtHw, SdTestFileNotCreatable)
{
    pt_result r = run(scenario("sd_create_fails"), {"d"});
    EXPECT_KEY_OUTPUT(r, 0,
                      head("/dev/mmc01") + SIZES + "创建SD盘测试文件失败\n" + tail("/dev/mmc01"));
    EXPECT_EQ(calls_of(r.calls, "umount").size(), 1u);
    // The sizes are printed before the file is created, so they appear here too, but no write may
    // be tried without a file.
    EXPECT_TRUE(calls_of(r.calls, "write").empty());
}

TEST_F(PtHw, SdWithoutDriver)
{
    const scenario_key &c = kNoDriverSd;
    pt_result r = run(scenario(c.scenario), {c.key});
    EXPECT_KEY_OUTPUT(r, 0, c.output);
    EXPECT_EQ(r.err, c.err);
    // Checked apart from c.err, so the shared table cannot be changed to expect error output
    // without this test failing.
    EXPECT_EQ(r.err, "");
}

TEST_F(PtHw, SdBoardRecordUnreadable)
{
    pt_result r = run(scenario("boot_parms_fail"), {"d"});
    EXPECT_KEY_OUTPUT(r, 0, "<PT> ERR:ioctl error errno=5 \n");
    EXPECT_EQ(pexio_ops(r.calls), "open\nGET_BOOT_PARMS = -1 EIO\nclose\n");
    // The node depends on the board record; without it pt must not touch any card node, not even
    // with stat.
    EXPECT_EQ(card_ops(r.calls), "");
}

TEST_F(PtHw, SdWithoutMemoryForTheBufferReportsFailure)
{
#ifdef PT_HW_SANITIZED
    GTEST_SKIP() << "the allocation failure is injected by a preload that replaces malloc; "
                    "the sanitizer runtime owns malloc in this build";
#else
    pt_setup setup = hw_setup();
    setup.preload.push_back(PT_HW_NOMEM_LIB);
    pt_result r = run("", {"d"}, setup);
    EXPECT_KEY_OUTPUT(
        r, 0,
        head("/dev/mmc01") + SIZES +
            "<PT> ERR:sd_test_rw:no memory for the 1048576-byte buffer, test not run\n" +
            tail("/dev/mmc01"));
    std::string ops = card_ops(r.calls);
    // The file is already open when the allocation fails, so it still has to be closed and the
    // card unmounted, with no write, lseek or read between.
    EXPECT_EQ(ops.substr(ops.find("open ")), "open /mnt/usbtest.dat flags=0x242 mode=0777 = fd\n"
                                             "close /mnt/usbtest.dat = 0\numount /mnt = 0\n");
#endif
}

// Which node the board's id selects: both nodes absent, so the run stops at the check.
struct node_case {
    const char *hi_lo;
    const char *node;
};

class PtHwSdNode : public PtHw, public ::testing::WithParamInterface<node_case>
{
};

TEST_P(PtHwSdNode, ChosenByBoardTypeId)
{
    // The id goes into the scenario as two words, and the node named in the message shows which
    // one pt chose.
    pt_result r = run(std::string("board_type ") + GetParam().hi_lo +
                          "\nmissing /dev/mmc11\nmissing /dev/mmc01\n",
                      {"d"});
    EXPECT_KEY_OUTPUT(r, 0, std::string("没有发现USB[") + GetParam().node + "]\n");
}

// Both words count: 0x1001 selects /dev/mmc11 after 0x2 but /dev/mmc01 after 0x1. The second word
// is no plain range either, since 0x100B and 0x100D select /dev/mmc11 while 0x100C between them
// selects /dev/mmc01.
INSTANTIATE_TEST_SUITE_P(
    , PtHwSdNode,
    ::testing::Values(node_case{"0x2 0x1001", "/dev/mmc11"}, node_case{"0x2 0x1013", "/dev/mmc11"},
                      node_case{"0x2 0x100A", "/dev/mmc11"}, node_case{"0x2 0x100B", "/dev/mmc11"},
                      node_case{"0x2 0x100D", "/dev/mmc11"}, node_case{"0x2 0x1000", "/dev/mmc01"},
                      node_case{"0x2 0x100C", "/dev/mmc01"}, node_case{"0x2 0x100E", "/dev/mmc01"},
                      node_case{"0x2 0x1012", "/dev/mmc01"},
                      node_case{"0x1 0x1001", "/dev/mmc01"}));
