// One table of texts: every text pt prints for its tests comes from pt/texts.def, and the
// station knows each one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "judge.h"
#include "match.h"
#include "run.h"
#include "station_texts.h"

TEST(StationTexts, EveryTextOfPtIsKnownToTheStation)
{
    std::set<int> known = {TXT_PROMPT};
    for (const kind_info &k : kind_table) {
        known.insert(k.menu);
        for (rule_list l : {k.judge->own, k.judge->shared, generic_rules})
            for (const rule &r : l) {
                known.insert(r.text);
                // The words pt puts into its lines' %s.
                for (text_id w : {r.word1, r.word2})
                    if (w != TEXT_COUNT) known.insert(w);
            }
    }
    // Menu rows that run no test of their own (key 0 is its four tests), and the shell's own
    // lines, which the station takes for pt's start again or failure marks.
    const std::set<int> menu_only = {
        TXT_MENU_ALL,        TXT_MENU_HELP,       TXT_MENU_QUIT,          TXT_BANNER_RULE,
        TXT_BANNER_TITLE,    TXT_BANNER_BUILD,    TXT_MENU_TITLE,         TXT_MENU_ROW,
        TXT_MAIN_FFLUSH,     TXT_MAIN_USLEEP,     TXT_MAIN_INPUT_END,     TXT_MAIN_INPUT_FAILING,
        TXT_READLINE_FFLUSH, TXT_READLINE_NO_BUF, TXT_READLINE_TCGETATTR, TXT_READLINE_TCSETATTR,
        TXT_READLINE_READ,   TXT_READLINE_FPUTC,  TXT_READLINE_ERASE,     TXT_READLINE_TCSETATTR_2};
    for (int t = 0; t < TEXT_COUNT; ++t) {
        if (menu_only.count(t) != 0) continue;
        EXPECT_EQ(known.count(t), 1u) << pt_text_name[t] << " is not known to the station";
    }
    // The station matches lines: each text is one line of pt's output.
    for (int t = 0; t < TEXT_COUNT; ++t)
        EXPECT_EQ(text_line(pt_text[t]).find('\n'), std::string::npos) << pt_text_name[t];
}

TEST(StationTexts, TextsAreTheGbkBytesPtPrints)
{
    // Two texts by their bytes: the station's copy is compiled to GBK like pt's.
    EXPECT_STREQ(pt_text[TXT_RTC_PASS], "rtc\xb2\xe2\xca\xd4\xb3\xc9\xb9\xa6");
    EXPECT_STREQ(pt_text[TXT_RS485_TOTALS], "\xb2\xe2\xca\xd4\xd7\xdc\xbc\xc6:"
                                            "\xb4\xed\xce\xf3\xb4\xce\xca\xfd%d\n");
}

// A text written into pt's sources directly would leave the station behind: every source of
// pt is looked at, whatever its folder.
TEST(StationTexts, PtPrintsNoTextOutsideTheTable)
{
    // An output call given a string literal (other than a line end alone), or a menu row's text.
    const std::regex literal_out(R"((puts|printf|fputs|perror)\s*\(\s*"(?!\\n")[^"])");
    const std::regex menu_literal(R"(\{\s*"[^"]*"\s*,\s*')");
    size_t looked_at = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(PT_SOURCE_DIR)) {
        std::string name = e.path().string();
        if (!e.is_regular_file() ||
            (e.path().extension() != ".cpp" && e.path().extension() != ".h"))
            continue;
        std::string text = read_file(name);
        ASSERT_FALSE(text.empty()) << name;
        ++looked_at;
        EXPECT_FALSE(std::regex_search(text, literal_out)) << name << " prints a text of its own";
        EXPECT_FALSE(std::regex_search(text, menu_literal))
            << name << " has a menu text of its own";
    }
    // The folder itself was found: its tests, menu and driver interface at least.
    EXPECT_GE(looked_at, 3u);
}

// The regex above sees a literal where one stands.
TEST(StationTexts, TheLiteralCheckSeesALiteral)
{
    const std::regex literal_out(R"((puts|printf|fputs|perror)\s*\(\s*"(?!\\n")[^"])");
    EXPECT_TRUE(std::regex_search(std::string("    puts(\"RTC ok\");"), literal_out));
    EXPECT_TRUE(std::regex_search(std::string("printf (\"\\n%d\", x);"), literal_out));
    EXPECT_FALSE(std::regex_search(std::string("fputs(\"\\n\", stdout);"), literal_out));
    EXPECT_FALSE(std::regex_search(std::string("puts(TXT_RTC_PASS);"), literal_out));
}

// The shell's own lines: its banner and menu show pt started again, its troubles are failures.
TEST(StationTexts, TheShellsLinesAreKnown)
{
    for (text_id t : {TXT_BANNER_RULE, TXT_BANNER_TITLE, TXT_MENU_TITLE})
        EXPECT_FALSE(foreign_reason(text_line(pt_text[t])).empty()) << pt_text_name[t];
    EXPECT_FALSE(foreign_reason("BUILD: Dec 21 2026-08:00:00").empty());
    std::string row = std::string("\t[4] ") + pt_text[TXT_MENU_RTC];
    ASSERT_EQ(text_line(pt_text[TXT_MENU_ROW]), "\t[%c] %s");
    EXPECT_FALSE(foreign_reason(row).empty()) << row;
    for (text_id t :
         {TXT_MAIN_FFLUSH, TXT_MAIN_USLEEP, TXT_MAIN_INPUT_END, TXT_MAIN_INPUT_FAILING,
          TXT_READLINE_FFLUSH, TXT_READLINE_NO_BUF, TXT_READLINE_TCGETATTR, TXT_READLINE_TCSETATTR,
          TXT_READLINE_READ, TXT_READLINE_FPUTC, TXT_READLINE_TCSETATTR_2})
        EXPECT_TRUE(holds_failure_text(text_line(pt_text[t]))) << pt_text_name[t];
}
