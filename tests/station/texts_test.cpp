// One table of texts: every text pt prints for its tests comes from pt/texts.def, and the
// station knows each one.
#include <gtest/gtest.h>

#include <cstring>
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
        for (int i = 0; i < k.rule_count; ++i) {
            known.insert(k.rules[i].text);
            // The words pt puts into its lines' %s.
            for (text_id w : {k.rules[i].word1, k.rules[i].word2})
                if (w != TEXT_COUNT) known.insert(w);
        }
    }
    for (int i = 0; i < generic_rule_count; ++i)
        known.insert(generic_rules[i].text);
    // Menu rows that run no test of their own (key 0 is its four tests).
    const std::set<int> menu_only = {TXT_MENU_ALL, TXT_MENU_HELP, TXT_MENU_QUIT};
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

// A text written into pt's sources directly would leave the station behind.
TEST(StationTexts, PtPrintsNoTextOutsideTheTable)
{
    const char *sources[] = {"tests/alarm.cpp",       "tests/rs485.cpp",      "tests/rtc.cpp",
                             "tests/ircut.cpp",       "tests/reset_pins.cpp", "tests/sd.cpp",
                             "tests/device_info.cpp", "tests/test_all.cpp",   "shell/menu.cpp",
                             "io/pexio.cpp"};
    // An output call given a string literal (other than the empty line), or a menu row's text.
    const std::regex literal_out(R"((puts|printf|fputs|perror)\s*\(\s*"[^"])");
    const std::regex menu_literal(R"(\{\s*"[^"]*"\s*,\s*')");
    for (const char *name : sources) {
        std::string text = read_file(std::string(PT_SOURCE_DIR) + "/" + name);
        ASSERT_FALSE(text.empty()) << name;
        // The menu listing's own layout stays in menu.cpp.
        if (strstr(name, "menu") == nullptr) {
            EXPECT_FALSE(std::regex_search(text, literal_out))
                << name << " prints a text of its own";
        }
        EXPECT_FALSE(std::regex_search(text, menu_literal))
            << name << " has a menu text of its own";
    }
}
