// Record files on a real file system: what may be held as a record, and a replacement that
// never writes through a name it did not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "record_files.h"
#include "scratch.h"

// Checks the functions that hold, rewrite and replace a record, each test in a scratch folder of
// its own. hold_record answers with an empty text and a filled descriptor, or with a reason and no
// descriptor. That descriptor then goes to names_held_file, rewrite_held and replace_record, so a
// test has to hold a name before it can write it. The results are read back by path with slurp,
// and others shows whether a stray name was left in the folder.
static std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    // A missing file gives a text that no test writes, so it cannot pass for an empty file.
    if (f == nullptr) return "<none>";
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0)
        s.append(b, n);
    fclose(f);
    return s;
}

static void put(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    // A fatal assertion leaves only this function; the calling test goes on with the failure
    // recorded.
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// The folder's names, but for the ones given.
static std::vector<std::string> others(const scratch_dir &d, const std::vector<std::string> &known)
{
    std::vector<std::string> names;
    DIR *dir = opendir(d.path.c_str());
    // Names come in no set order, which does not matter while callers compare the result with an
    // empty list.
    while (dirent *e = readdir(dir)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (std::find(known.begin(), known.end(), n) == known.end()) names.push_back(n);
    }
    closedir(dir);
    return names;
}

TEST(StationRecordFiles, OnlyARegularFileOfItsOwnIsHeld)
{
    scratch_dir d("records");
    put(d.file("victim"), "keep me\n");
    ASSERT_EQ(symlink(d.file("victim").c_str(), d.file("link").c_str()), 0);
    // The hard link raises the link count of "victim" itself; the refusal is for a file with more
    // than one name.
    ASSERT_EQ(link(d.file("victim").c_str(), d.file("second-name").c_str()), 0);
    ASSERT_EQ(mkdir(d.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(d.file("fifo").c_str(), 0644), 0);
    put(d.file("old-report"), "old\n");
    struct held_case {
        std::string path;
        const char *why; // part of the refusal; empty: held
    };
    // "new-report" does not exist yet, so holding it has to create it.
    const held_case cases[] = {
        {d.file("new-report"), ""},
        {d.file("old-report"), ""},
        {d.file("link"), "is a symbolic link"},
        {d.file("second-name"), "has other names"},
        {d.file("folder"), "is a folder"},
        {d.file("fifo"), "is not a regular file"},
        {"/dev/null", "is not a regular file"},
        {d.file("no-folder/report"), "no folder for"},
        {d.file("folder") + "/", "no file name"},
    };
    for (const held_case &c : cases) {
        // A fresh descriptor for each case lets the refusal branch check that nothing was handed
        // out.
        unique_fd fd;
        std::string why = hold_record(c.path.c_str(), &fd);
        if (*c.why == '\0') {
            EXPECT_EQ(why, "") << c.path;
            EXPECT_TRUE(fd) << c.path;
            EXPECT_TRUE(names_held_file(c.path.c_str(), fd)) << c.path;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
            EXPECT_FALSE(fd) << c.path;
        }
    }
    // Holding is not writing: the refused names and their targets are as they were.
    EXPECT_EQ(slurp(d.file("victim")), "keep me\n");
    EXPECT_EQ(slurp(d.file("old-report")), "old\n");
    struct stat st;
    // A replacement by rename could have turned the device into a regular file.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(
        others(d, {"victim", "link", "second-name", "folder", "fifo", "old-report", "new-report"}),
        std::vector<std::string>{});
}

TEST(StationRecordFiles, AFileHeldIsRefusedToASecondHolder)
{
    scratch_dir d("records");
    // Both holds are tried by one process, so the hold must conflict between two opens. A POSIX
    // record lock, which belongs to the process, would let the second through.
    unique_fd first, second;
    ASSERT_EQ(hold_record(d.file("report.xml").c_str(), &first), "");
    std::string why = hold_record(d.file("report.xml").c_str(), &second);
    EXPECT_NE(why.find("is held by another station"), std::string::npos) << why;
    EXPECT_FALSE(second);
    // Another spelling of the same name is the same file.
    EXPECT_TRUE(names_held_file((d.path + "/./report.xml").c_str(), first));
    first.reset();
    EXPECT_EQ(hold_record(d.file("report.xml").c_str(), &second), "");
}

TEST(StationRecordFiles, ReplacementIsWholeAndWritesThroughNoExistingName)
{
    scratch_dir d("records");
    put(d.file("victim"), "keep me\n");
    // Where a fixed temporary name would be: a link to something else.
    ASSERT_EQ(symlink(d.file("victim").c_str(), d.file("report.xml.tmp").c_str()), 0);
    unique_fd held;
    ASSERT_EQ(hold_record(d.file("report.xml").c_str(), &held), "");
    // The replacement is a new file, so this unusual mode survives only if it is copied from the
    // held one.
    ASSERT_EQ(fchmod(held.get(), 0640), 0);
    ASSERT_EQ(rewrite_held(held, "provisional, longer than the next\n"), "");
    EXPECT_EQ(slurp(d.file("report.xml")), "provisional, longer than the next\n");
    // 7 bytes over 34: without a truncation, 27 bytes of the first text would remain.
    ASSERT_EQ(rewrite_held(held, "second\n"), "");
    EXPECT_EQ(slurp(d.file("report.xml")), "second\n");
    ASSERT_EQ(replace_record(d.file("report.xml").c_str(), held, "final\n"), "");
    EXPECT_EQ(slurp(d.file("report.xml")), "final\n");
    struct stat st;
    ASSERT_EQ(stat(d.file("report.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(d.file("victim")), "keep me\n");
    // Only names outside the list are reported, so a temporary file left by the replacement would
    // show here.
    EXPECT_EQ(others(d, {"victim", "report.xml.tmp", "report.xml"}), std::vector<std::string>{});
}

TEST(StationRecordFiles, FailedReplacementLeavesTheHeldFileAndNoTemporaryOne)
{
    scratch_dir d("records");
    unique_fd held;
    ASSERT_EQ(hold_record(d.file("report.xml").c_str(), &held), "");
    ASSERT_EQ(rewrite_held(held, "provisional\n"), "");
    // The folder is gone from under the name: nothing can be made beside it.
    std::string why = replace_record(d.file("gone/report.xml").c_str(), held, "final\n");
    EXPECT_NE(why.find("cannot write in the folder of"), std::string::npos) << why;
    // The failed replacement must leave the provisional text readable under the held name.
    EXPECT_EQ(slurp(d.file("report.xml")), "provisional\n");
    EXPECT_EQ(others(d, {"report.xml"}), std::vector<std::string>{});
}
