// The record: XML text made safe, the board id escaped, the outcomes settled so that the exit
// status, the summary and the JUnit report say the same, and the option numbers read strictly.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "options.h"
#include "report.h"
#include "session.h"

TEST(StationReport, XmlTextKeepsCharactersAndEscapesTheRest)
{
    EXPECT_EQ(xml_text("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(xml_text("测试\t\n"), "测试\t\n");
    // Bytes XML 1.0 cannot hold: control bytes, broken and overlong UTF-8, surrogates.
    EXPECT_EQ(xml_text(std::string("\x01x\x1b", 3)), "\\x01x\\x1B");
    EXPECT_EQ(xml_text("\xff\xe6\xb5"), "\\xFF\\xE6\\xB5");
    EXPECT_EQ(xml_text("\xc0\xaf"), "\\xC0\\xAF");
    EXPECT_EQ(xml_text("\xed\xa0\x80"), "\\xED\\xA0\\x80");
}

TEST(StationReport, BoardIdIsOneTokenAndDistinctIdsStayDistinct)
{
    const char *const cases[][2] = {
        {"SN-0001", "SN-0001"},
        {"板-7", "板-7"},
        {"A\nPASS board=B", "A\\x0APASS\\x20board\\x3DB"},
        {"a\\x0A", "a\\x5Cx0A"},
        {"q\"t", "q\\x22t"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xe6\xb5", "\\xE6\\xB5"},              // a character cut short
        {"x\xc2\x85y", "x\\xC2\\x85y"},          // NEL, a C1 line break
        {"x\xe2\x80\xa8y", "x\\xE2\\x80\\xA8y"}, // the Unicode line separator
        {"tab\there", "tab\\x09here"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(record_id(c[0]), c[1]) << c[0];
    EXPECT_EQ(record_id(nullptr), "-");
    std::string long_id(300, 'A');
    EXPECT_EQ(record_id(long_id.c_str()), long_id);
}

// A command or a path may hold line breaks: kept to one line, the rest as it was.
TEST(StationReport, OneLineKeepsTextButNotItsLineBreaks)
{
    const char *const cases[][2] = {
        {"sh -c 'a\nb'", "sh -c 'a\\x0Ab'"},
        {"/tmp/板 x=\"1\"\\", "/tmp/板 x=\"1\"\\"},
        {"a\rb\x1b[2J", "a\\x0Db\\x1B[2J"},
        {"x\xc2\x85y\xe2\x80\xa9z", "x\\xC2\\x85y\\xE2\\x80\\xA9z"},
        {"\xff", "\\xFF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(one_line(c[0]), c[1]) << c[0];
}

static void plan(session *s, const char *keys)
{
    s->opt.keys = keys;
    s->opt.board_id = "B7";
    plan_tests(s);
}

// One test's state before the outcomes are settled.
struct before {
    outcome result;
    bool started;
};

struct settle_case {
    const char *name;
    const char *keys;
    std::vector<before> tests;
    bool quit_confirmed;
    const char *error, *record_error;
    const char *outcomes; // after settling, one letter each: p f e s
    int status;
    const char *summary_start;
};

static std::string letters(const session &s)
{
    std::string l;
    for (const test_record &t : s.tests)
        l += "?pfes"[static_cast<int>(t.part.result)];
    return l;
}

// Whatever happened, afterwards status 2 comes with an <error> in the report and ERROR in
// the summary, a pass with neither, and no test is left without an outcome.
TEST(StationReport, SettledOutcomesAgreeWithTheStatusInEveryRecord)
{
    const settle_case cases[] = {
        {"all passed",
         "4d",
         {{outcome::pass, true}, {outcome::pass, true}},
         true,
         "",
         "",
         "pp",
         0,
         "PASS board=B7 tests=2 passed=2 failed=0 errors=0 skipped=0 "},
        {"one failed",
         "4d",
         {{outcome::pass, true}, {outcome::fail, true}},
         true,
         "",
         "",
         "pf",
         1,
         "FAIL board=B7 tests=2 passed=1 failed=1 errors=0 skipped=0 "},
        {"an error stops the rest",
         "4d1",
         {{outcome::fail, true}, {outcome::error, true}, {outcome::pending, false}},
         true,
         "",
         "",
         "fes",
         2,
         "ERROR board=B7 tests=3 passed=0 failed=1 errors=1 skipped=1 "},
        {"no cable: the first an error, the rest skipped",
         "0",
         {{outcome::pending, false},
          {outcome::pending, false},
          {outcome::pending, false},
          {outcome::pending, false}},
         false,
         "no pt prompt within 15 s",
         "",
         "esss",
         2,
         "ERROR board=B7 tests=4 passed=0 failed=0 errors=1 skipped=3 "},
        {"stopped in the second test",
         "4d",
         {{outcome::pass, true}, {outcome::pending, true}},
         false,
         "the station was stopped by signal 15 (Terminated)",
         "",
         "pe",
         2,
         "ERROR board=B7 tests=2 passed=1 failed=0 errors=1 skipped=0 "},
        {"passed, but pt did not end after q",
         "4d",
         {{outcome::pass, true}, {outcome::pass, true}},
         false,
         "pt did not end after q",
         "",
         "pe",
         2,
         "ERROR board=B7 tests=2 passed=1 failed=0 errors=1 skipped=0 "},
        {"failed, and pt ended badly",
         "4",
         {{outcome::fail, true}},
         false,
         "pt ended after q, but not with status 0",
         "",
         "e",
         2,
         "ERROR board=B7 tests=1 passed=0 failed=0 errors=1 skipped=0 "},
        {"passed, but the transcript was lost",
         "4d",
         {{outcome::pass, true}, {outcome::pass, true}},
         true,
         "",
         "cannot write the transcript t.txt: No space left on device",
         "pe",
         2,
         "ERROR board=B7 tests=2 passed=1 failed=0 errors=1 skipped=0 "},
        {"passed, but pt's end never seen, no reason given",
         "4",
         {{outcome::pass, true}},
         false,
         "",
         "",
         "e",
         2,
         "ERROR board=B7 tests=1 passed=0 failed=0 errors=1 skipped=0 "},
        {"stopped after the first key, before the second",
         "4d",
         {{outcome::pass, true}, {outcome::pending, false}},
         false,
         "the station was stopped by signal 2 (Interrupt)",
         "",
         "pe",
         2,
         "ERROR board=B7 tests=2 passed=1 failed=0 errors=1 skipped=0 "},
    };
    for (const settle_case &c : cases) {
        SCOPED_TRACE(c.name);
        session s;
        plan(&s, c.keys);
        ASSERT_EQ(s.tests.size(), c.tests.size());
        for (size_t i = 0; i < c.tests.size(); ++i) {
            s.tests[i].part.result = c.tests[i].result;
            s.tests[i].part.started = c.tests[i].started;
            s.tests[i].part.message = c.tests[i].result == outcome::pass ? "" : "why";
        }
        s.quit_confirmed = c.quit_confirmed;
        s.error = c.error;
        s.record_error = c.record_error;
        settle_outcomes(&s);
        EXPECT_EQ(letters(s), c.outcomes);
        EXPECT_EQ(session_status(s), c.status);
        std::string line = summary_line(s), xml = junit_report(s);
        EXPECT_EQ(line.rfind(c.summary_start, 0), 0u) << line;
        EXPECT_EQ(xml.find("<error ") != std::string::npos, c.status == 2) << xml;
        EXPECT_EQ(xml.find("<failure ") != std::string::npos,
                  std::string(c.outcomes).find('f') != std::string::npos)
            << xml;
        // The reason stands in the summary and in the report, never an error without one.
        std::string why = std::string(c.error) + c.record_error;
        if (!why.empty()) {
            EXPECT_NE(line.find(why), std::string::npos) << line;
            EXPECT_NE(xml.find(xml_text(why)), std::string::npos) << xml;
        }
        if (c.status == 2) {
            EXPECT_NE(line.find(" first=\""), std::string::npos) << line;
            EXPECT_NE(line.find(": error: "), std::string::npos) << line;
        }
    }
}

// A test whose own verdict stood before the station's trouble keeps it in the error's text.
TEST(StationReport, TroubleAfterAVerdictKeepsThatVerdictInTheMessage)
{
    session s;
    plan(&s, "4");
    s.tests[0].part.result = outcome::fail;
    s.tests[0].part.started = true;
    s.tests[0].part.message = "RTC测试失败";
    s.error = "pt did not end after q";
    settle_outcomes(&s);
    EXPECT_EQ(s.tests[0].part.message,
              "pt did not end after q; pt's own verdict was fail: RTC测试失败");
}

// A transcript lost in the first test: that test is the error, though both had passed.
TEST(StationReport, RecordFailureIsTheErrorOfTheTestItHappenedIn)
{
    session s;
    plan(&s, "4d");
    s.opt.log = "t.txt";
    s.log.reset(open("/dev/full", O_WRONLY | O_CLOEXEC)); // every write: no space left
    ASSERT_TRUE(s.log);
    s.tests[0].part.started = true;
    log_line(&s, '*', "test 4 begins");
    EXPECT_FALSE(s.log);
    EXPECT_EQ(s.record_error, "cannot write the transcript t.txt: No space left on device");
    for (test_record &t : s.tests) {
        t.part.started = true;
        t.part.result = outcome::pass;
    }
    s.quit_confirmed = true;
    settle_outcomes(&s);
    EXPECT_EQ(letters(s), "ep");
    EXPECT_EQ(session_status(s), 2);
}

// While the station runs, the JUnit path says error: a station killed before its report
// leaves no pass behind.
TEST(StationReport, ProvisionalReportIsAnErrorForEveryImporter)
{
    session s;
    plan(&s, "0n");
    std::string xml = provisional_report(s);
    EXPECT_NE(xml.find("tests=\"5\" failures=\"0\" errors=\"1\" skipped=\"4\""), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase name=\"0/1 测试报警(一进一出)\" classname=\"pt.alarm_1in1out\" "
                       "time=\"0.000\">\n      <error message=\"the station has not finished"),
              std::string::npos)
        << xml;
    // The tests themselves are not touched.
    for (const test_record &t : s.tests)
        EXPECT_EQ(t.part.result, outcome::pending);
}

TEST(StationOptions, NumbersAreReadStrictly)
{
    struct whole_case {
        const char *text;
        bool ok;
        long value;
    };
    const whole_case wholes[] = {
        {"115200", true, 115200},
        {"9600", true, 9600},
        {"115200.7", false, 0},
        {"0x1c200", false, 0},
        {" 9600", false, 0},
        {"9600 ", false, 0},
        {"+9600", false, 0},
        {"-9600", false, 0},
        {"", false, 0},
        {"0", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const whole_case &c : wholes) {
        long v = -1;
        EXPECT_EQ(whole_number(c.text, 1, 100000000, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct decimal_case {
        const char *text;
        bool ok;
        double value;
    };
    const decimal_case decimals[] = {
        {"15", true, 15},   {"0.5", true, 0.5}, {".5", true, 0.5}, {"2.", true, 2},
        {"0", false, 0},    {"0.0", false, 0},  {"-1", false, 0},  {"1e3", false, 0},
        {"inf", false, 0},  {"nan", false, 0},  {" 3", false, 0},  {"3s", false, 0},
        {"0x10", false, 0}, {".", false, 0},    {"", false, 0},    {"86401", false, 0},
    };
    for (const decimal_case &c : decimals) {
        double v = -1;
        EXPECT_EQ(decimal_number(c.text, 0, 86400, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}
