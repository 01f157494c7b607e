// The yield report on a real SQLite store filled through the store's own writer: the numbers
// a line engineer reads, and the texts of a hostile board shown escaped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scratch.h"
#include "store.h"
#include "yield.h"

namespace
{

constexpr long long HOUR_MS = 3600000;
constexpr long long T0 = 1798156800000; // 2026-12-25T00:00:00Z

struct run_case {
    const char *board; // nullptr: a run without an id
    long long at_ms;
    const char *verdict;
    std::vector<stored_test> tests;
};

stored_test test_of(const char *name, const char *verdict, const char *message = "",
                    std::vector<stored_measurement> m = {})
{
    stored_test t;
    t.key = "d";
    t.cls = "pt.sd";
    t.name = name;
    t.verdict = verdict;
    t.message = message;
    t.seconds = 1.5;
    t.measurements = std::move(m);
    return t;
}

// The last field is worked out from the same bound that the limit text states, so the two agree:
// 2.1 gives true, 1.9 false and 2.0 itself true. Change the number in both places together.
stored_measurement write_mbps(double v)
{
    return {"sd.write_mbps", "MB/s", "sd.write_mbps >= 2.0", v, v >= 2.0};
}

stored_run run_of_case(const run_case &c)
{
    stored_run r;
    r.uid = new_run_uid();
    r.has_board = c.board != nullptr;
    // A std::string must not be built from a null pointer, so a run without an id gets an empty
    // board_id, and has_board tells it from a board whose id is empty.
    r.board_id = c.board ? c.board : "";
    r.socket = "/dev/ttyUSB0";
    r.host = "station-1";
    r.keys = "d";
    r.verdict = c.verdict;
    r.started_ms = c.at_ms;
    r.ended_ms = c.at_ms + 60000;
    r.tests = c.tests;
    return r;
}

// A small line: A passes at once; B fails, then passes; C passes, then fails; D fails twice;
// one run without an id and one error run of E (the station could not test it).
std::vector<run_case> line()
{
    // Six runs carry a measurement: sorted, 1.0 1.5 1.9 2.1 5.0 9.0. C's failure, the run without
    // an id and E's error carry none. Tests below count on these values and hours, so a changed
    // row changes their expected figures.
    return {
        {"A", T0, "pass", {test_of("d 测试SD硬盘", "pass", "", {write_mbps(9.0)})}},
        {"B",
         T0 + HOUR_MS,
         "fail",
         {test_of("d 测试SD硬盘", "fail", "slow card", {write_mbps(1.5)})}},
        {"C", T0 + HOUR_MS, "pass", {test_of("d 测试SD硬盘", "pass", "", {write_mbps(2.1)})}},
        {"D",
         T0 + 2 * HOUR_MS,
         "fail",
         {test_of("d 测试SD硬盘", "fail", "slow card", {write_mbps(1.9)})}},
        {"B", T0 + 3 * HOUR_MS, "pass", {test_of("d 测试SD硬盘", "pass", "", {write_mbps(5.0)})}},
        {"C", T0 + 3 * HOUR_MS, "fail", {test_of("d 测试SD硬盘", "fail", "no card")}},
        {"D",
         T0 + 4 * HOUR_MS,
         "fail",
         {test_of("d 测试SD硬盘", "fail", "slow card", {write_mbps(1.0)})}},
        {nullptr, T0 + 4 * HOUR_MS, "pass", {test_of("d 测试SD硬盘", "pass")}},
        {"E",
         T0 + 5 * HOUR_MS,
         "error",
         {test_of("d 测试SD硬盘", "error", "pt did not show its prompt")}},
    };
}

// A store filled in the constructor and used by one test. The members depend on their order: path
// is made from dir, and db, declared last, is destroyed first, while the directory object still
// exists.
struct store_fixture {
    scratch_dir dir{"yield"};
    std::string path = dir.file("results.db");
    std::unique_ptr<sql_db> db;
    explicit store_fixture(const std::vector<run_case> &runs)
    {
        std::string why;
        db = open_sqlite(path, false, &why);
        EXPECT_TRUE(db) << why;
        EXPECT_EQ(prepare_store(db.get(), path), "");
        for (const run_case &c : runs) {
            bool inserted = false;
            // Each run is a transaction of its own: insert_run writes between begin and COMMIT.
            // Checking inserted makes a run that was not added fail here rather than as a wrong
            // count later.
            EXPECT_EQ(db->begin(), "");
            EXPECT_EQ(insert_run(db.get(), run_of_case(c), &inserted), "");
            EXPECT_TRUE(inserted);
            EXPECT_EQ(db->run("COMMIT"), "");
        }
    }
    yield_report report(const report_filter &f = {}, bool whole = false)
    {
        yield_report r;
        r.source = path;
        EXPECT_EQ(read_report(db.get(), f, whole, &r), "");
        return r;
    }
};

TEST(Yield, BoardsAndYieldsCountFirstAndLastJudgedRunsWithTheRestApart)
{
    store_fixture s(line());
    yield_report r = s.report();
    EXPECT_EQ(r.runs.size(), 9u);
    EXPECT_EQ(r.boards, 4);     // A B C D; E had only an error run
    EXPECT_EQ(r.first_pass, 2); // A C
    EXPECT_EQ(r.final_pass, 2); // A B
    EXPECT_EQ(r.runs_without_id, 1);
    EXPECT_EQ(r.error_runs, 1);
    ASSERT_EQ(r.tests.size(), 1u);
    // Test counts take in all nine runs: the run without an id is among the four passes, with A's,
    // C's first and B's second, and E gives the one error.
    EXPECT_EQ(r.tests[0].pass, 4);
    EXPECT_EQ(r.tests[0].fail, 4);
    EXPECT_EQ(r.tests[0].error, 1);
}

TEST(Yield, ParetoPutsTheMostFrequentFailureFirst)
{
    store_fixture s(line());
    yield_report r = s.report();
    // Equal verdicts and messages share a row: slow card from B once and D twice, no card from C,
    // and E's error, which has a row here though it judges no board.
    ASSERT_EQ(r.pareto.size(), 3u);
    EXPECT_EQ(r.pareto[0].message, "slow card");
    EXPECT_EQ(r.pareto[0].count, 3);
    EXPECT_EQ(r.pareto[0].verdict, "fail");
}

TEST(Yield, MeasurementDistributionAndNearLimitCounts)
{
    store_fixture s(line());
    // Read from the index alone (the terminal's whole store) and from every value (the HTML
    // page): the same figures.
    for (bool whole : {false, true}) {
        yield_report r = s.report({}, whole);
        ASSERT_EQ(r.measures.size(), 1u);
        const report_measure &m = r.measures[0];
        EXPECT_EQ(m.count, 6) << whole;
        EXPECT_DOUBLE_EQ(m.min, 1.0) << whole;
        EXPECT_DOUBLE_EQ(m.max, 9.0) << whole;
        EXPECT_DOUBLE_EQ(m.median, (1.9 + 2.1) / 2) << whole;
        EXPECT_EQ(m.near, 1) << whole;    // 2.1 is within 10 % above 2.0
        EXPECT_EQ(m.outside, 3) << whole; // 1.0 1.5 1.9
        EXPECT_EQ(m.limit_text, "sd.write_mbps >= 2.0");
        EXPECT_EQ(m.values.size(), whole ? 6u : 0u);
    }
}

// A value equal to the limit separates the cases: 2.0 is near for >= and <=, but outside for > and
// <. For == and != nothing counts as near, and outside are the four other values or 2.0 alone.
TEST(Yield, NearAndOutsideForEachKindOfLimit)
{
    struct limit_case {
        const char *limit;
        long near, outside;
    };
    // Values 1.0 1.9 2.0 2.1 3.0; near is kept and within 0.2 of 2.0.
    const limit_case cases[] = {
        {"x >= 2.0", 2, 2}, {"x > 2.0", 1, 3},  {"x <= 2.0", 2, 2},
        {"x < 2.0", 1, 3},  {"x == 2.0", 0, 4}, {"x != 2.0", 0, 1},
    };
    for (const limit_case &c : cases) {
        std::vector<run_case> runs;
        // Every value is stored with true as its last field, even those beyond the limit. The
        // expected outside counts can therefore only come from comparing the value with the limit,
        // not from the stored flag.
        for (double v : {1.0, 1.9, 2.0, 2.1, 3.0})
            runs.push_back(
                {"A", T0, "pass", {test_of("t", "pass", "", {{"x", "", c.limit, v, true}})}});
        store_fixture s(runs);
        for (bool whole : {false, true}) {
            yield_report r = s.report({}, whole);
            ASSERT_EQ(r.measures.size(), 1u);
            EXPECT_EQ(r.measures[0].near, c.near) << c.limit << " " << whole;
            EXPECT_EQ(r.measures[0].outside, c.outside) << c.limit << " " << whole;
            EXPECT_DOUBLE_EQ(r.measures[0].median, 2.0);
        }
    }
}

TEST(Yield, FiltersByTimeAndBoard)
{
    store_fixture s(line());
    report_filter f;
    ASSERT_TRUE(parse_iso_time("2026-12-25T03:00Z", false, &f.since_ms));
    yield_report late = s.report(f);
    // The start of the window is included: B and C ran at exactly 03:00 and count, with D, the run
    // without an id and E after them.
    EXPECT_EQ(late.runs.size(), 5u);
    EXPECT_EQ(late.first_pass, 1); // B's first run in the window passed
    // Only the window's failures: D's first slow card is before it.
    std::vector<std::string> pareto;
    for (const report_failure &p : late.pareto)
        pareto.push_back(p.verdict + " " + p.message + " " + std::to_string(p.count));
    // All three counts are 1, and the rows stand in the order of their messages. By time, slow
    // card at 04:00 would come before E's error at 05:00.
    EXPECT_EQ(pareto,
              (std::vector<std::string>{"fail no card 1", "error pt did not show its prompt 1",
                                        "fail slow card 1"}));
    report_filter b;
    b.one_board = true;
    b.board = "D";
    yield_report d = s.report(b);
    ASSERT_EQ(d.runs.size(), 2u);
    ASSERT_EQ(d.runs[1].failed.size(), 1u);
    EXPECT_NE(d.runs[1].failed[0].find("slow card"), std::string::npos);
}

// A time without a zone is read as UTC. An offset is taken off to reach UTC: 02:00+01:00 is
// 01:00Z, and 00:00-0130 is 01:30Z.
TEST(Yield, IsoTimes)
{
    struct time_case {
        const char *text;
        bool as_end;
        bool ok;
        long long ms;
    };
    const time_case cases[] = {
        {"2026-12-25", false, true, T0},
        {"2026-12-25", true, true, T0 + 24 * HOUR_MS}, // a day as an end covers the day
        {"2026-12-25T01:00", false, true, T0 + HOUR_MS},
        {"2026-12-25T01:00:30Z", false, true, T0 + HOUR_MS + 30000},
        {"2026-12-25 02:00+01:00", false, true, T0 + HOUR_MS},
        {"2026-12-25T00:00-0130", false, true, T0 + HOUR_MS + HOUR_MS / 2},
        {"2026-02-30", false, false, 0},
        {"2026-12-25T24:00", false, false, 0},
        {"2026-12-25T1:00", false, false, 0},
        {"yesterday", false, false, 0},
        {"2026-12-25T01:00Zjunk", false, false, 0},
        {"", false, false, 0},
    };
    for (const time_case &c : cases) {
        long long ms = -1;
        EXPECT_EQ(parse_iso_time(c.text, c.as_end, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(Yield, HostileTextsAreShownEscaped)
{
    // The id holds markup, a quote and an escape sequence that would clear a terminal if printed
    // as it is.
    const char *board = "<script>x</script>\"\x1b[2J";
    std::vector<run_case> runs = {
        {board, T0, "fail", {test_of("<b>", "fail", "line1\nPASS board=forged <img src=x>")}}};
    store_fixture s(runs);
    yield_report r = s.report();
    std::string html = html_report(r);
    // The searches cover the whole page, so the report's own markup must hold no script, img or b
    // tag either; adding one to html_report fails this test.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt;&quot;\\x1B[2J"), std::string::npos);

    char *text = nullptr;
    size_t size = 0;
    // open_memstream makes text and size valid only after a flush or close, so they are read after
    // fclose. The buffer belongs to the caller and is freed once copied.
    FILE *f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    print_report(r, f);
    fclose(f);
    std::string out(text, size);
    free(text);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    // A raw line feed would let the message start a line that looks like another board's pass. It
    // has to appear as the four characters \x0A within its own line.
    EXPECT_EQ(out.find("\nPASS board=forged"), std::string::npos);
    EXPECT_NE(out.find("line1\\x0APASS"), std::string::npos);
}

TEST(Yield, NewerStoreIsRefusedWithItsVersionAndLeftAlone)
{
    store_fixture s({});
    ASSERT_EQ(s.db->run("UPDATE store_version SET version = 9"), "");
    std::string why = prepare_store(s.db.get(), "x.db");
    EXPECT_NE(why.find("version 9"), std::string::npos) << why;
    long version = 0;
    ASSERT_EQ(s.db->run("SELECT version FROM store_version", {},
                        [&version](const char *const *c, int) { version = atol(c[0]); }),
              "");
    EXPECT_EQ(version, 9);
}

// The report reads the versions whose tables it knows, and says why it refuses the others.
TEST(Yield, ReportReadsTheVersionsItKnows)
{
    struct version_case {
        int version;
        const char *refusal; // empty: read
    };
    const version_case cases[] = {
        {1, "it is a store of version 1; this report reads 2 to 3 (a station of this version"
            " migrates it)"},
        {2, ""},
        {3, ""},
        {4, "it is a store of version 4; this report reads 2 to 3"},
    };
    store_fixture s(line());
    // Only the version number is changed; the tables stay as prepare_store made them. The cases
    // stand on both sides of the accepted range, and each sets its own version, so their order
    // does not matter.
    for (const version_case &c : cases) {
        ASSERT_EQ(s.db->run("UPDATE store_version SET version = ?", {{std::to_string(c.version)}}),
                  "");
        yield_report r;
        std::string why = read_report(s.db.get(), {}, false, &r);
        EXPECT_EQ(why, c.refusal) << c.version;
        if (why.empty()) {
            EXPECT_EQ(r.boards, 4) << c.version;
        }
    }
}

} // namespace
