// task_walk over small fixture trees: listing lines, totals, and every failure path.
#include "child.h"
#include "diag.h"
#include "task.h"

#include <dirent.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// No fixture uses this id, the highest being 4000000000, so passing it as skip_id leaves every
// entry in the walk.
constexpr uint32_t kNoSkip = 0xFFFFFFFFu;
// Permission bits do not hold root back, so the tests that take permissions away must run the walk
// under a different uid.
constexpr uid_t kNobody = 65534;

enum node_kind { FILE_NODE, DIR_NODE, LINK_NODE };

struct node {
    std::string path; // relative to the fixture root
    node_kind kind;
    // Stays empty for a directory, where build does not read it.
    std::string text; // file contents, or link target
};

node file(std::string path, std::string text)
{
    return {std::move(path), FILE_NODE, std::move(text)};
}
node dir(std::string path)
{
    return {std::move(path), DIR_NODE, {}};
}
// Calls in this namespace find this function before the link() of unistd.h, so link("6", "8") in
// the table describes a symbolic link and makes no hard link.
node link(std::string path, std::string target)
{
    // The target is kept as given. A relative one such as "8" is resolved from the directory the
    // link lies in, so "6" leads to the process directory "8" beside it.
    return {std::move(path), LINK_NODE, std::move(target)};
}

// A process directory with its stat file and the task directory holding its main thread.
std::vector<node> process(const std::string &id, const std::string &stat)
{
    // The same stat text goes in twice, yet the expected blocks have one line for it: the walk
    // must list the main thread from the process entry and not again from the task directory.
    return {file(id + "/stat", stat), file(id + "/task/" + id + "/stat", stat)};
}

// A stat line as the kernel writes it, its thread count `threads` the 18th field after the
// name; `pad` widens an earlier field.
std::string kernel_stat(const std::string &id, const std::string &name, const std::string &threads,
                        const std::string &pad = "")
{
    // The pad is glued to the front of "12", so that field grows and the number of fields stays
    // the same. With id 190, name "cut" and 69 pad digits, 126 characters stand before the thread
    // count; a count of 12 then has its "1" at place 127 and its "2" at place 128.
    return id + " (" + name + ") S 1 " + id + " " + id + " 0 -1 4194560 " + pad +
           "12 0 0 0 0 0 0 0 20 0 " + threads + " 0 4711 1888256 108 4294967295";
}

void build(const std::string &root, const std::vector<node> &nodes)
{
    for (const node &n : nodes) {
        std::string p = root + "/" + n.path;
        // Nodes may name nested paths without a node for each directory above them, so the parents
        // are made first. Several nodes share parents, which means make_dirs is also called for
        // directories that exist already.
        make_dirs(std::filesystem::path(p).parent_path().string());
        if (n.kind == FILE_NODE) put_file(p, n.text);
        if (n.kind == DIR_NODE) make_dirs(p);
        if (n.kind == LINK_NODE) {
            // ASSERT_EQ returns from build only. The caller goes on with the tree as far as it was
            // built, and the test is marked as failed.
            ASSERT_EQ(symlink(n.text.c_str(), p.c_str()), 0) << p;
        }
    }
}

// Gives the names unsorted, in readdir order, with "." and ".." among them. Those two do no harm
// in expected_listing, because no block has them as its key.
std::vector<std::string> dir_order(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    // An empty list is the normal answer for a plain file or for an entry without a task
    // directory; expected_listing asks for both.
    if (!d) return names;
    while (dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    return names;
}

struct walk_case {
    const char *what;
    // The outer list holds groups, so that the result of process() and lists written by hand can
    // stand side by side in one case. Each group goes to its own call of build.
    std::vector<std::vector<node>> nodes;
    // Expected text per top-level entry ("10") and per thread ("10/11"); "@" stands for
    // the fixture root. The expected listing puts them in the order the directories give.
    std::map<std::string, std::string> blocks;
    // Counts the listed lines, apart from the threads below a process named exactly "camcore". The
    // main thread of such a process still counts here. An entry that only gives a failure line is
    // not counted.
    int total;
    // Counts the threads below "camcore" processes without their main threads. The name of the
    // process decides and not that of the thread: process 10 with threads 11 "worker" and 12
    // "camcore" gives a total of 1 and 2 here.
    int camcore;
    // Cases that end after camcore get this default, so only the last case of the table has to
    // name an id.
    uint32_t skip_id = kNoSkip;
};

std::string replace_root(std::string s, const std::string &root)
{
    // The search starts from the front again after each replacement, so it comes to an end only if
    // root itself has no '@'.
    for (size_t at; (at = s.find('@')) != std::string::npos;)
        s.replace(at, 1, root);
    return s;
}

// The order on disk leads and the blocks are looked up by it. An entry without a block adds
// nothing, which is how a case says that it must not be listed. A key with no matching entry on
// disk adds nothing either, so a mistyped key shows up only as a missing line.
std::string expected_listing(const walk_case &c, const std::string &root)
{
    std::string out;
    for (const std::string &top : dir_order(root)) {
        auto it = c.blocks.find(top);
        if (it != c.blocks.end()) out += replace_root(it->second, root);
        // Runs even if the process has no block of its own. Thread text is appended as it stands;
        // '@' is replaced only in the top-level blocks.
        for (const std::string &tid : dir_order(root + "/" + top + "/task")) {
            auto t = c.blocks.find(top + "/" + tid);
            if (t != c.blocks.end()) out += t->second;
        }
    }
    return out;
}

// A line has the id and the parent id, each padded to four places, then state and name. The name
// runs from the first "(" to the last ")", so "70 (a)b) S 1" gives "a)b", and it is cut to 15
// characters. Wider ids push the rest to the right. The failure line prints the id as signed:
// 3000000000 - 4294967296 = -1294967296. After a failure line the threads are still walked;
// without any name in parentheses the entry is dropped together with its threads.
const walk_case kWalkCases[] = {
    {"single-threaded process: one line",
     {process("1", "1 (init) S 0 1 1")},
     {{"1", "   1     0     S    init\n"}},
     1,
     0},
    {"camcore threads go to the second total",
     {process("10", "10 (camcore) S 1 10"),
      {file("10/task/11/stat", "11 (worker) R 1 10"), file("10/task/12/stat", "12 (camcore) S 1")}},
     {{"10", "  10     1     S    camcore\n"},
      {"10/11", "  11     1     R    worker\n"},
      {"10/12", "  12     1     S    camcore\n"}},
     1,
     2},
    {"similar names are counted like any process",
     {process("20", "20 (camcore2) S 1"),
      {file("20/task/21/stat", "21 (t) S 1")},
      process("30", "30 (Camcore) S 1"),
      {file("30/task/31/stat", "31 (t) S 1")},
      process("40", "40 (camcore ) S 1"),
      {file("40/task/41/stat", "41 (t) S 1")}},
     {{"20", "  20     1     S    camcore2\n"},
      {"20/21", "  21     1     S    t\n"},
      {"30", "  30     1     S    Camcore\n"},
      {"30/31", "  31     1     S    t\n"},
      {"40", "  40     1     S    camcore \n"},
      {"40/41", "  41     1     S    t\n"}},
     6,
     0},
    {"two camcore processes add up",
     {process("50", "50 (camcore) S 1"),
      {file("50/task/51/stat", "51 (a) S 1"), file("50/task/52/stat", "52 (b) S 1")},
      process("60", "60 (camcore) S 50"),
      {file("60/task/61/stat", "61 (c) S 50")}},
     {{"50", "  50     1     S    camcore\n"},
      {"50/51", "  51     1     S    a\n"},
      {"50/52", "  52     1     S    b\n"},
      {"60", "  60    50     S    camcore\n"},
      {"60/61", "  61    50     S    c\n"}},
     2,
     3},
    {"names with parentheses, blanks, and beyond 15 characters",
     {process("70", "70 (a)b) S 1"),
      {file("70/task/71/stat", "71 ( x (y) ) D 1"),
       file("70/task/72/stat", "72 (abcdefghijklmnopqrs) S 1")}},
     {{"70", "  70     1     S    a)b\n"},
      {"70/71", "  71     1     D     x (y) \n"},
      {"70/72", "  72     1     S    abcdefghijklmno\n"}},
     3,
     0},
    {"wide ids shift the line",
     {process("123456", "123456 (wide) S 99999")},
     {{"123456", "123456  99999     S    wide\n"}},
     1,
     0},
    {"ids past 31 bits: unsigned in the listing, signed in the failure line",
     {{file("4000000000/stat", "4000000000 (huge) S 4000000001"), dir("4000000000/task"),
       file("3000000000/stat", "3000000000 (big)"), dir("3000000000/task")}},
     {{"4000000000", "4000000000  4000000001     S    huge\n"},
      {"3000000000", "get tid = -1294967296 pthread failed !\n"}},
     1,
     0},
    {"process gone before its stat is read: nothing, not descended",
     {{dir("80"), file("80/task/81/stat", "81 (orphan) S 1")}},
     {},
     0,
     0},
    {"stat that cannot be read: skipped",
     {{dir("81/stat"), file("81/task/82/stat", "82 (t) S 1")}},
     {},
     0,
     0},
    {"empty stat: skipped", {{file("82/stat", "")}}, {}, 0, 0},
    {"task directory missing: its line, then the failure line",
     {{file("90/stat", "90 (lonely) S 1")}},
     {{"90", "  90     1     S    lonely\nopen dir = @/90/task failed.\n"}},
     1,
     0},
    {"task directory that is a file",
     {{file("91/stat", "91 (odd) S 1"), file("91/task", "")}},
     {{"91", "  91     1     S    odd\nopen dir = @/91/task failed.\n"}},
     1,
     0},
    {"stat without a name: not listed, not descended",
     {{file("100/stat", "100 no name S 1"), file("100/task/101/stat", "101 (t) S 1")}},
     {},
     0,
     0},
    {"stat without fields: failure line, threads still walked and counted",
     {{file("110/stat", "110 (short)"), file("110/task/111/stat", "111 (t) S 1")},
      {file("120/stat", "120 (camcore) S"), file("120/task/121/stat", "121 (u) S 1"),
       file("120/task/122/stat", "122 (v) S 1")}},
     {{"110", "get tid = 110 pthread failed !\n"},
      {"110/111", " 111     1     S    t\n"},
      {"120", "get tid = 120 pthread failed !\n"},
      {"120/121", " 121     1     S    u\n"},
      {"120/122", " 122     1     S    v\n"}},
     1,
     2},
    {"only numbered directories are listed",
     {process("8", "8 (real) S 1"),
      {file("5", "5 (file) S 1"), link("6", "8"), link("self", "8"),
       file("sys/stat", "1 (sys) S 1"), dir("abc"), dir("0012"), dir("7x")}},
     {{"8", "   8     1     S    real\n"}},
     1,
     0},
    {"a name with leading digits reads as its number",
     {process("9", "9 (nine) S 1"), {dir("9x")}},
     {{"9", "   9     1     S    nine\n"}, {"9x", "   9     1     S    nine\n"}},
     2,
     0},
    {"one level only: a thread's own task directory is not walked",
     {process("130", "130 (p) S 1"),
      {file("130/task/131/stat", "131 (t) S 1"),
       file("130/task/131/task/132/stat", "132 (deep) S 1")}},
     {{"130", " 130     1     S    p\n"}, {"130/131", " 131     1     S    t\n"}},
     2,
     0},
    {"a stat line that shows one thread: the task directory is not looked at",
     {{file("140/stat", kernel_stat("140", "one", "1")),
       file("140/task/141/stat", "141 (unseen) S 1")},
      {file("150/stat", kernel_stat("150", "gone", "1"))}},
     {{"140", " 140     1     S    one\n"}, {"150", " 150     1     S    gone\n"}},
     2,
     0},
    {"more threads, or a count that is not plainly 1: walked",
     {{file("160/stat", kernel_stat("160", "two", "2")), file("160/task/161/stat", "161 (t) S 1")},
      {file("170/stat", kernel_stat("170", "eleven", "11")),
       file("170/task/171/stat", "171 (t) S 1")},
      {file("180/stat", kernel_stat("180", "plus", "+1")),
       file("180/task/181/stat", "181 (t) S 1")}},
     {{"160", " 160     1     S    two\n"},
      {"160/161", " 161     1     S    t\n"},
      {"170", " 170     1     S    eleven\n"},
      {"170/171", " 171     1     S    t\n"},
      {"180", " 180     1     S    plus\n"},
      {"180/181", " 181     1     S    t\n"}},
     6,
     0},
    // 127 bytes are read: the count's "1" is the last of them here, the rest of the number
    // is past them; and a line where the count lies wholly past them.
    {"a count cut by the read, or past it: walked",
     {{file("190/stat", kernel_stat("190", "cut", "12", std::string(69, '9'))),
       file("190/task/191/stat", "191 (t) S 1")},
      {file("200/stat", kernel_stat("200", "far", "1", std::string(81, '9'))),
       file("200/task/201/stat", "201 (t) S 1")}},
     {{"190", " 190     1     S    cut\n"},
      {"190/191", " 191     1     S    t\n"},
      {"200", " 200     1     S    far\n"},
      {"200/201", " 201     1     S    t\n"}},
     4,
     0},
    {"skip_id leaves out one entry",
     {process("1", "1 (one) S 0"), process("2", "2 (two) S 1")},
     {{"2", "   2     1     S    two\n"}},
     1,
     0,
     1},
};

TEST(TaskWalk, Fixtures)
{
    for (const walk_case &c : kWalkCases) {
        SCOPED_TRACE(c.what);
        scratch_dir tmp{"diag_test"};
        // The root lies one level below the scratch directory, so the ".." that dir_order returns
        // leads back into the scratch directory, where no task directory can add lines.
        std::string root = tmp.path + "/p";
        make_dirs(root);
        for (const auto &group : c.nodes)
            build(root, group);
        // No case expects -99, so a walk that leaves the count or the total unset fails the
        // comparison below.
        int camcore = -99;
        int total = -99;
        std::string out =
            capture_stdout([&] { total = task_walk(root.c_str(), &camcore, c.skip_id); });
        // The expected text is put together from the same tree after the walk. This works because
        // nothing changes the directories in between, so both readings see one order.
        EXPECT_EQ(out, expected_listing(c, root));
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(camcore, c.camcore);
    }
}

// Without a place for the second count, thread 4 of the "camcore" process is still listed but
// stays out of the returned total, which is 1 and not 2. One process with one further thread has
// only one possible order, so the text can be written out here.
TEST(TaskWalk, NoDestination)
{
    scratch_dir tmp{"diag_test"};
    build(tmp.path, process("3", "3 (camcore) S 1"));
    put_file(tmp.path + "/3/task/4/stat", "4 (t) S 1");
    int total = -99;
    std::string out =
        capture_stdout([&] { total = task_walk(tmp.path.c_str(), nullptr, kNoSkip); });
    EXPECT_EQ(out, "   3     1     S    camcore\n   4     1     S    t\n");
    EXPECT_EQ(total, 1);
}

// A root that cannot be opened gives -1 and prints nothing, unlike a task directory that cannot be
// opened, which gets a failure line while the walk goes on.
TEST(TaskWalk, DirectoryThatCannotBeOpened)
{
    scratch_dir tmp{"diag_test"};
    std::string missing = tmp.path + "/none";
    put_file(tmp.path + "/file", "");
    for (const std::string &path : {missing, tmp.path + "/file"}) {
        // The value 77 must survive: the destination is written only by a walk that could open its
        // root.
        int camcore = 77;
        int total = 0;
        std::string out =
            capture_stdout([&] { total = task_walk(path.c_str(), &camcore, kNoSkip); });
        EXPECT_EQ(total, -1) << path;
        EXPECT_EQ(camcore, 77) << "destination written on failure: " << path;
        EXPECT_EQ(out, "") << path;
    }
}

// Paths longer than the 64-byte buffers are left out rather than cut.
TEST(TaskWalk, PathsThatDoNotFit)
{
    scratch_dir tmp{"diag_test"};
    // Makes root exactly 56 characters long: the scratch path, a slash, and as many 'd' as are
    // missing. The subtraction is unsigned, so the scratch path may have 55 characters at most.
    std::string root = tmp.path + "/" + std::string(55 - tmp.path.size(), 'd');
    build(root, process("1", "1 (one) S 0"));
    build(root, process("1234567", "1234567 (long) S 0"));
    // "/1/task" brings the path to 63 characters, which with the closing zero byte fills 64 bytes.
    // "/1234567" alone brings it to 64, one too many, so that entry is left out.
    ASSERT_EQ(root.size() + std::string("/1/task").size(), 63u);
    int total = 0;
    std::string out = capture_stdout([&] { total = task_walk(root.c_str(), nullptr, kNoSkip); });
    EXPECT_EQ(out, "   1     0     S    one\n");
    EXPECT_EQ(total, 1);
}

// Entries whose attributes cannot be read (a directory that may be listed but not
// searched), a stat file and a task directory without permissions, seen by a plain user.
TEST(TaskWalk, PermissionFailures)
{
    scratch_dir tmp{"diag_test"};
    // The child runs as another user and has to pass through the scratch directory to reach the
    // trees below it.
    chmod(tmp.path.c_str(), 0755);
    std::string blind = tmp.path + "/blind";
    build(blind, process("1", "1 (a) S 0"));
    build(blind, process("2", "2 (b) S 0"));
    // Read permission alone lets the child list the names, while lstat on any of them needs search
    // permission and fails.
    chmod(blind.c_str(), 0444);

    std::string locked = tmp.path + "/locked";
    build(locked, process("3", "3 (c) S 0"));
    build(locked, process("4", "4 (d) S 0"));
    put_file(locked + "/4/task/5/stat", "5 (e) S 0");
    // Process 3 can be looked up but its stat cannot be read, so it leaves no line at all.
    chmod((locked + "/3/stat").c_str(), 0);
    // Process 4 keeps its own line and is counted; thread 5 below it must not appear.
    chmod((locked + "/4/task").c_str(), 0);

    // The result travels as an exit status, which cannot hold -1. Adding one makes a failed walk
    // 0, a total of 0 gives 1 and a total of 1 gives 2.
    child_out b =
        run_child([&] { return task_walk(blind.c_str(), nullptr, kNoSkip) + 1; }, kNobody);
    // ".", ".." and both entries.
    EXPECT_EQ(b.out, "lstat fail\nlstat fail\nlstat fail\nlstat fail\n");
    EXPECT_EQ(b.status, 1); // total 0

    child_out l =
        run_child([&] { return task_walk(locked.c_str(), nullptr, kNoSkip) + 1; }, kNobody);
    EXPECT_EQ(l.out, "   4     0     S    d\nopen dir = " + locked + "/4/task failed.\n");
    EXPECT_EQ(l.status, 2); // total 1
}

// task_show over a /proc that cannot be opened: the header and the failure text without a
// line end; over one that lists nothing: the same.
TEST(TaskShow, FailureText)
{
    for (bool empty_proc : {false, true}) {
        child_out r = run_child([&] {
            // The child gets its own mount namespace, so covering /proc does not touch the rest of
            // the system. This step and the mounts need privileges; the codes 100 to 104 tell
            // which step failed.
            if (unshare(CLONE_NEWNS) != 0) return 100;
            // A new namespace can still share mount events with the old one. Making all mounts
            // private first keeps the tmpfs on /proc from spreading back.
            if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 101;
            if (mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") != 0) return 102;
            if (!empty_proc && chmod("/proc", 0) != 0) return 103;
            // The privileges go last, since the mounts and the chmod need them, and they must go,
            // since root could open /proc even with mode 0. The groups are dropped before the uid
            // because setgroups is refused afterwards.
            if (!empty_proc && (setgroups(0, nullptr) != 0 || setuid(kNobody) != 0)) return 104;
            return task_show();
        });
        SCOPED_TRACE(empty_proc ? "empty /proc" : "/proc unreadable");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, " tid   pid   stat   name\nThe command taskShow exec failed.");
    }
}

} // namespace
