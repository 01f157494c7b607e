// The results store with real station processes against the scripted pt: what a run leaves in
// the SQLite file, stores refused before a board is touched, an older store migrated, several
// stations writing while a report reads, and a station killed in the middle of its write.
#include <gtest/gtest.h>

#include <memory>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "good_runs.h"
#include "pty_session.h"
#include "run.h"
#include "scratch.h"

extern char **environ;

namespace
{

using table = std::vector<std::vector<std::string>>;

std::string hex_of(const std::string &bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

std::string gbk(const std::string &utf8)
{
    bool ok = false;
    std::string g = to_gbk(utf8, &ok);
    EXPECT_TRUE(ok) << utf8;
    return g;
}

// A board for the scripted pt: the RTC test answered with `rtc` at each of `keys`.
std::string write_script(const scratch_dir &dir, const std::string &rtc)
{
    std::string s = "start " + hex_of(gbk(good::BANNER + good::PROMPT)) + "\n";
    s += "key \nout " + hex_of(gbk(good::PROMPT)) + "\n";
    s += "key q\n";
    s += "key 4\nout " + hex_of(gbk(rtc + good::PROMPT)) + "\n";
    std::string path = dir.file("script");
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    fwrite(s.data(), 1, s.size(), f);
    fclose(f);
    return path;
}

const std::string RTC_FAIL = "\n############RTC测试开始##############\nRTC测试失败\n";

std::vector<std::string> station_argv(const std::string &store, const std::string &script,
                                      const std::string &board, const std::string &keys = "4")
{
    return {PTSTATION,   "--keys", keys, "--board-id", board,
            "--results", store,    "--", FAKE_PT,      script};
}

run_result station(const std::vector<std::string> &argv)
{
    run_options opt;
    opt.timeout_s = 60;
    return run_program(PTSTATION, argv, opt);
}

pid_t spawn(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The store read by SQLite itself, not by the station's code.
table query(const std::string &path, const std::string &sql)
{
    table out;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    char *err = nullptr;
    auto each = [](void *into, int n, char **cols, char **) {
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i)
            row.push_back(cols[i] ? cols[i] : "NULL");
        static_cast<table *>(into)->push_back(row);
        return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), each, &out, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
}

void exec_sql(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

run_result report(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {PTSTATION, "report"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(PTSTATION, argv);
}

TEST(StationStore, EachRunIsStoredWithItsTestsAndTheReportCountsIt)
{
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    std::string board = "B-1 \"\x01";
    run_result failed = station(station_argv(store, write_script(dir, RTC_FAIL), board));
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    run_result passed = station(station_argv(store, write_script(dir, good::RTC), board));
    EXPECT_EQ(passed.status, 0) << passed.out << passed.err;

    table runs = query(store, "SELECT board_id, verdict, length(run_uid), station_host != '',"
                              " socket FROM runs ORDER BY started_ms");
    ASSERT_EQ(runs.size(), 2u);
    // Stored as every record writes the id: escaped, distinct bytes kept distinct.
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"B-1\\x20\\x22\\x01", "fail", "32", "1", "command"}));
    EXPECT_EQ(runs[1][1], "pass");
    table tests = query(store, "SELECT r.verdict, t.class, t.verdict, t.message FROM tests t"
                               " JOIN runs r USING (run_uid) ORDER BY r.started_ms");
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_EQ(tests[0][1], "pt.rtc");
    EXPECT_EQ(tests[0][2], "fail");
    EXPECT_NE(tests[0][3].find("RTC测试失败"), std::string::npos);
    EXPECT_EQ(tests[1][2], "pass");

    run_result r = report({"--results", store});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("boards tested     1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("first-pass yield  0.0 % (0 of 1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("final yield       100.0 % (1 of 1)"), std::string::npos) << r.out;
    run_result h = report({"--results", store, "--board", board});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("history of board B-1\\x20\\x22\\x01"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("RTC测试失败"), std::string::npos) << h.out;
}

TEST(StationStore, UnusableStoresAreRefusedBeforeTheBoardIsTouched)
{
    scratch_dir dir("store");
    std::string script = write_script(dir, good::RTC);
    mkdir(dir.file("folder").c_str(), 0755);
    exec_sql(dir.file("text"), "");
    FILE *f = fopen(dir.file("text").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("these are not the results you are looking for\n", f);
    fclose(f);
    exec_sql(dir.file("newer.db"),
             "CREATE TABLE store_version (version INTEGER); INSERT INTO store_version VALUES (9)");
    exec_sql(dir.file("other.db"), "CREATE TABLE t (x)");
    struct refusal {
        std::vector<std::string> options;
        const char *says;
    };
    const refusal cases[] = {
        {{"--results", dir.file("folder")}, "is not a regular file"},
        {{"--results", dir.file("text")}, "not a database"},
        {{"--results", dir.file("newer.db")}, "version 9, newer than this station's 2"},
        {{"--results", dir.file("other.db")}, "not a results store"},
        {{"--results", dir.file("missing/results.db")}, "No such file or directory"},
        {{"--results", "postgresql://[::1", "--spool", dir.file("spool.db")}, "does not parse"},
        {{"--results", "postgresql://localhost/x"}, "needs --spool FILE"},
        {{"--spool", dir.file("spool.db")}, "give --results too"},
        {{"--results", dir.file("a.db"), "--spool", dir.file("spool.db")}, "is for a server's"},
    };
    for (const refusal &c : cases) {
        std::vector<std::string> argv = {PTSTATION, "--keys", "4", "--log", dir.file("log.txt")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"--", FAKE_PT, script});
        run_result r = station(argv);
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The transcript is claimed only after the store: nothing of the board was begun.
        EXPECT_NE(access(dir.file("log.txt").c_str(), F_OK), 0) << c.says;
    }
    EXPECT_EQ(query(dir.file("newer.db"), "SELECT version FROM store_version"), (table{{"9"}}));
    EXPECT_EQ(query(dir.file("newer.db"), "SELECT count(*) FROM sqlite_master"), (table{{"1"}}));
}

TEST(StationStore, AStoreOfTheFirstVersionIsMigratedWithItsRuns)
{
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    exec_sql(store, read_file(STORE_V1_SQL));
    ASSERT_EQ(query(store, "SELECT version FROM store_version"), (table{{"1"}}));
    run_result r = station(station_argv(store, write_script(dir, good::RTC), "NEW-1"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(query(store, "SELECT version FROM store_version"), (table{{"2"}}));
    EXPECT_EQ(
        query(store, "SELECT board_id, verdict, profile_name FROM runs ORDER BY started_ms"),
        (table{{"OLD-1", "fail", "NULL"}, {"OLD-1", "pass", "NULL"}, {"NEW-1", "pass", "NULL"}}));
    EXPECT_EQ(query(store, "PRAGMA integrity_check"), (table{{"ok"}}));
    EXPECT_EQ(query(store, "PRAGMA foreign_key_check"), table{});
    run_result h = report({"--results", store, "--board", "OLD-1"});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("2025-12-22 08:00:00 UTC  fail"), std::string::npos) << h.out;
    EXPECT_NE(h.out.find("first-pass yield  0.0 % (0 of 1)"), std::string::npos) << h.out;
}

TEST(StationStore, SeveralStationsWriteOneStoreWhileReportsRead)
{
    constexpr int STATIONS = 8;
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    std::vector<pid_t> pids;
    std::vector<std::unique_ptr<scratch_dir>> boards;
    for (int i = 0; i < STATIONS; ++i) {
        boards.push_back(std::make_unique<scratch_dir>("store-board"));
        std::string script = write_script(*boards.back(), i % 2 ? RTC_FAIL : good::RTC);
        pids.push_back(spawn(station_argv(store, script, "S-" + std::to_string(i))));
    }
    int reports = 0, running = STATIONS;
    std::vector<int> statuses;
    while (running > 0) {
        if (access(store.c_str(), F_OK) == 0) {
            run_result r = report({"--results", store});
            // A store being made by the first station may not hold its schema yet.
            if (r.status == 0)
                ++reports;
            else
                EXPECT_NE(r.err.find("no results store"), std::string::npos) << r.err;
        }
        for (pid_t &pid : pids) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                pid = -1;
                --running;
            }
        }
    }
    EXPECT_GT(reports, 0);
    int passed = 0;
    for (int s : statuses)
        passed += s == 0;
    EXPECT_EQ(passed, STATIONS / 2);
    EXPECT_EQ(query(store, "SELECT verdict, count(*) FROM runs GROUP BY verdict ORDER BY 1"),
              (table{{"fail", "4"}, {"pass", "4"}}));
    EXPECT_EQ(query(store, "SELECT count(DISTINCT run_uid) FROM tests"), (table{{"8"}}));
    run_result r = report({"--results", store});
    EXPECT_NE(r.out.find("boards tested     8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("first-pass yield  50.0 % (4 of 8)"), std::string::npos) << r.out;
}

// True while another connection holds the store's write lock: the station is inside its
// transaction.
bool write_locked(const std::string &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool busy = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    if (!busy) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return busy;
}

TEST(StationStore, AStationKilledInItsWriteLeavesTheRunWholeOrAbsent)
{
    constexpr int ATTEMPTS = 8;
    constexpr const char *KEYS = "4444";
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    std::string script = write_script(dir, good::RTC);
    // The schema made first, so that the lock seen is a run's.
    exec_sql(store, read_file(STORE_V1_SQL) + "DELETE FROM tests; DELETE FROM runs;");
    ASSERT_EQ(station(station_argv(store, script, "K-0", KEYS)).status, 0);
    int caught = 0;
    for (int i = 1; i <= ATTEMPTS; ++i) {
        pid_t pid = spawn(station_argv(store, script, "K-" + std::to_string(i), KEYS));
        int status = 0;
        bool killed = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (write_locked(store)) {
                kill(pid, SIGKILL);
                killed = true;
                break;
            }
        }
        if (killed) {
            waitpid(pid, &status, 0);
            ++caught;
        }
    }
    std::printf("killed inside the write: %d of %d\n", caught, ATTEMPTS);
    EXPECT_GT(caught, 0);
    EXPECT_EQ(query(store, "PRAGMA integrity_check"), (table{{"ok"}}));
    // Every run there has all its tests: none is there in part.
    table partial = query(store, "SELECT r.board_id, count(t.seq) FROM runs r LEFT JOIN tests t"
                                 " USING (run_uid) GROUP BY r.run_uid HAVING count(t.seq) != 4");
    EXPECT_EQ(partial, table{});
    table orphans = query(store, "SELECT count(*) FROM tests WHERE run_uid NOT IN"
                                 " (SELECT run_uid FROM runs)");
    EXPECT_EQ(orphans, (table{{"0"}}));
    run_result r = report({"--results", store});
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
