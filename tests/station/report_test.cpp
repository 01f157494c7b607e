// The record: XML text made safe, and the exit status from the tests' outcomes.
#include <gtest/gtest.h>

#include "report.h"
#include "session.h"

// Checks how a record's text is escaped for XML and how a session's outcomes become an exit status
// and a summary line. The escaping test compares whole strings. The status test fills a session by
// hand, with no station running, and passes the same session to session_status and summary_line,
// so the two must agree on it.
TEST(StationReport, XmlTextKeepsCharactersAndEscapesTheRest)
{
    EXPECT_EQ(xml_text("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(xml_text("测试\t\n"), "测试\t\n");
    // Bytes XML 1.0 cannot hold: control bytes, broken and overlong UTF-8, surrogates.
    EXPECT_EQ(xml_text(std::string("\x01x\x1b", 3)), "\\x01x\\x1B");
    // E6 B5 are the first two bytes of a three-byte character, so each is escaped by itself.
    EXPECT_EQ(xml_text("\xff\xe6\xb5"), "\\xFF\\xE6\\xB5");
    // C0 AF is an overlong form of "/", and ED A0 80 below would be the surrogate U+D800.
    EXPECT_EQ(xml_text("\xc0\xaf"), "\\xC0\\xAF");
    EXPECT_EQ(xml_text("\xed\xa0\x80"), "\\xED\\xA0\\x80");
}

struct status_case {
    const char *name;
    std::vector<outcome> outcomes;
    bool quit_confirmed;
    const char *error;
    int status;
    // Only the start is compared, as the line goes on with further fields.
    const char *summary_start;
};

TEST(StationReport, ExitStatusAndSummaryFromTheOutcomes)
{
    const status_case cases[] = {
        {"all passed", {O_PASS, O_PASS}, true, "", 0, "PASS board=B7 tests=2 passed=2 failed=0"},
        {"one failed", {O_PASS, O_FAIL}, true, "", 1, "FAIL board=B7 tests=2 passed=1 failed=1"},
        {"a failure and an error",
         {O_FAIL, O_ERROR, O_SKIPPED},
         true,
         "",
         2,
         "ERROR board=B7 tests=3 passed=0 failed=1 errors=1 skipped=1"},
        {"passed, but pt did not end",
         {O_PASS},
         false,
         "pt did not end after q",
         2,
         "ERROR board=B7 tests=1 passed=1"},
        {"nothing judged",
         {O_PENDING},
         true,
         "",
         2,
         "ERROR board=B7 tests=1 passed=0 failed=0 errors=1"},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.name);
        session s;
        s.opt.board_id = "B7";
        s.quit_confirmed = c.quit_confirmed;
        s.error = c.error;
        for (outcome o : c.outcomes) {
            test_record t;
            t.key = '4';
            t.count = 1;
            t.part.kind = test_kind::RTC;
            t.part.result = o;
            t.part.message = o == O_PASS ? "" : "why";
            s.tests.push_back(t);
        }
        EXPECT_EQ(session_status(s), c.status);
        std::string line = summary_line(s);
        EXPECT_EQ(line.rfind(c.summary_start, 0), 0u) << line;
        // The first= field names a test that did not pass. A session that is an error only because
        // pt did not end has no such test, so it must lack the field.
        bool all_passed = true;
        for (outcome o : c.outcomes)
            all_passed = all_passed && o == O_PASS;
        EXPECT_EQ(line.find("first=\"4 测试RTC时钟: ") != std::string::npos, !all_passed) << line;
        if (*c.error != '\0') {
            EXPECT_NE(line.find(std::string("station=\"") + c.error + "\""), std::string::npos);
        }
    }
}
