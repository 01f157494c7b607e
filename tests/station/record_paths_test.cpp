// Record names for many boards: ids made fit for a path, names never reused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "record_paths.h"
#include "scratch.h"

namespace
{

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(RecordPaths, IdsCleanedForAPathStayApart)
{
    struct id_case {
        std::string id, starts; // the cleaned name begins with `starts`
        bool hashed;            // and has the checksum after it
    };
    const std::vector<id_case> cases = {
        {"SN-0001_a.b", "SN-0001_a.b", false},
        {"../../etc/passwd", "_._.._etc_passwd-", true},
        {".hidden", "_hidden-", true},
        {"a b\n\"c\"", "a_b__c_-", true},
        {"\xff\xfe", "__-", true},
        {"", "-", true},
        {std::string(100, 'x'), std::string(64, 'x') + "-", true},
    };
    for (const id_case &c : cases) {
        std::string p = path_id(c.id);
        EXPECT_EQ(p.rfind(c.starts, 0), 0u) << c.id << " -> " << p;
        EXPECT_EQ(p.size(), c.starts.size() + (c.hashed ? 8 : 0)) << p;
        EXPECT_EQ(p.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789._-"),
                  std::string::npos)
            << p;
    }
    // Cleaned alike, named apart; an id that needs no cleaning cannot take a cleaned one's name.
    EXPECT_NE(path_id("a/b"), path_id("a?b"));
    EXPECT_NE(path_id("a/b"), path_id("a_b"));
    EXPECT_NE(path_id(std::string(64, 'x') + "1"), path_id(std::string(64, 'x') + "2"));
}

TEST(RecordPaths, ANewNameEachTimeNothingReplacedNoLinkFollowed)
{
    scratch_dir dir("paths");
    std::string path;
    EXPECT_EQ(new_record_path(dir.path.c_str(), "A", 1, ".xml", &path), "");
    EXPECT_EQ(path, dir.file("A.xml"));
    EXPECT_EQ(new_record_path(dir.path.c_str(), "A", 1, ".xml", &path), "");
    EXPECT_EQ(path, dir.file("A-2.xml"));
    std::string pattern = dir.file("s{socket}/{id}.report.xml");
    EXPECT_EQ(new_record_path(pattern.c_str(), "B", 3, ".xml", &path),
              "no record at " + dir.file("s3/B.report.xml") + ": No such file or directory");
    ASSERT_EQ(mkdir(dir.file("s3").c_str(), 0755), 0);
    EXPECT_EQ(new_record_path(pattern.c_str(), "B", 3, ".xml", &path), "");
    EXPECT_EQ(path, dir.file("s3/B.report.xml"));
    // A link where the name would be: passed over, its target never made.
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("C.log").c_str()), 0);
    EXPECT_EQ(new_record_path((dir.path + "/").c_str(), "C", 1, ".log", &path), "");
    EXPECT_EQ(path, dir.file("C-2.log"));
    EXPECT_FALSE(exists(dir.file("target")));
}

TEST(RecordPaths, ManyBoardsNeedAFolderOrAPattern)
{
    scratch_dir dir("paths");
    EXPECT_TRUE(record_pattern_usable(dir.path.c_str()));
    EXPECT_TRUE(record_pattern_usable(dir.file("{id}.xml").c_str()));
    EXPECT_TRUE(record_pattern_usable(dir.file("line-{socket}.xml").c_str()));
    EXPECT_FALSE(record_pattern_usable(dir.file("report.xml").c_str()));
    EXPECT_FALSE(record_pattern_usable(dir.file("missing/").c_str()));
}

} // namespace
