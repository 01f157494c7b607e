// The results store with real station processes against the scripted pt: what a run leaves in
// the SQLite file, stores refused before a board is touched, an older store migrated, several
// stations writing while a report reads, and a station killed in the middle of its write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fake_pt_script.h"
#include "good_runs.h"
#include "pty_session.h"
#include "run.h"
#include "scratch.h"

extern char **environ;

namespace
{

using table = std::vector<std::vector<std::string>>;

// A board for the scripted pt: the RTC test answered with `rtc` at each of `keys`.
std::string write_script(const scratch_dir &dir, const std::string &rtc, long sleep_ms = 0)
{
    std::string s = "start " + hex_of(gbk_of(good::BANNER + good::PROMPT)) + "\n";
    s += "key \nout " + hex_of(gbk_of(good::PROMPT)) + "\n";
    s += "key q\n";
    s += "key 4\n";
    if (sleep_ms > 0) s += "sleep " + std::to_string(sleep_ms) + "\n";
    s += "out " + hex_of(gbk_of(rtc + good::PROMPT)) + "\n";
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
                              " socket, station_version FROM runs ORDER BY started_ms");
    ASSERT_EQ(runs.size(), 2u);
    // Stored as every record writes the id: escaped, distinct bytes kept distinct.
    // The socket as the records name it: here the command's line.
    std::string socket = std::string(FAKE_PT) + " " + dir.file("script");
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{"B-1\\x20\\x22\\x01", "fail", "32", "1", socket, "1.0.0"}));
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
        {{"--results", dir.file("newer.db")}, "version 9, newer than this station's 3"},
        {{"--results", dir.file("other.db")}, "not a results store"},
        {{"--results", dir.file("missing/results.db")}, "No such file or directory"},
        {{"--results", "postgresql://[::1", "--spool", dir.file("spool.db")}, "does not parse"},
        {{"--results", "postgresql://localhost/x"}, "needs --spool FILE"},
        {{"--results", "postgresql://u:secret@localhost/x", "--spool", dir.file("spool.db")},
         "keep it in a password file"},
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

TEST(StationStore, TheReportRefusesWhatItCannotRead)
{
    scratch_dir dir("store");
    std::string v1 = dir.file("v1.db"), text = dir.file("text");
    exec_sql(v1, read_file(STORE_V1_SQL));
    FILE *f = fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a store\n", f);
    fclose(f);
    struct refusal {
        std::vector<std::string> args;
        const char *says;
    };
    const refusal cases[] = {
        {{"--results", dir.file("missing.db")}, "No such file or directory"},
        {{"--results", text, "--html", dir.file("page.html")}, "not a database"},
        {{"--results", v1}, "store of version 1"},
        {{"--results", v1, "--since", "last week"}, "--since takes an ISO 8601"},
        {{"--results", v1, "--until", "2026-13-01"}, "--until takes an ISO 8601"},
        {{"--results", v1, "--html", dir.path}, "--html"},
        {{"--since", "2026-12-01"}, "usage"},
    };
    for (const refusal &c : cases) {
        run_result r = report(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Only read: the old store keeps its version and journal, the missing one stays missing.
    EXPECT_EQ(query(v1, "SELECT version FROM store_version"), (table{{"1"}}));
    EXPECT_EQ(query(v1, "PRAGMA journal_mode"), (table{{"delete"}}));
    EXPECT_NE(access(dir.file("missing.db").c_str(), F_OK), 0);
    // A page is made only for a report that was read.
    EXPECT_NE(access(dir.file("page.html").c_str(), F_OK), 0);
}

TEST(StationStore, AStoreOfTheFirstVersionIsMigratedWithItsRuns)
{
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    exec_sql(store, read_file(STORE_V1_SQL));
    ASSERT_EQ(query(store, "SELECT version FROM store_version"), (table{{"1"}}));
    run_result r = station(station_argv(store, write_script(dir, good::RTC), "NEW-1"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(query(store, "SELECT version FROM store_version"), (table{{"3"}}));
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
    // Every station took the store at its start, however many made it at once: each board
    // passed or failed, none was refused.
    int passed = 0, failed = 0;
    for (int s : statuses) {
        passed += s == 0;
        failed += s == 1;
    }
    EXPECT_EQ(passed, STATIONS / 2);
    EXPECT_EQ(failed, STATIONS / 2);
    EXPECT_EQ(query(store, "SELECT verdict, count(*) FROM runs GROUP BY verdict ORDER BY 1"),
              (table{{"fail", "4"}, {"pass", "4"}}));
    EXPECT_EQ(query(store, "SELECT count(DISTINCT run_uid) FROM tests"), (table{{"8"}}));
    run_result r = report({"--results", store});
    EXPECT_NE(r.out.find("boards tested     8\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("first-pass yield  50.0 % (4 of 8)"), std::string::npos) << r.out;
}

// Asks for the store's write lock and lets it go at once: true when another connection holds
// it, that is, while the station is inside its transaction.
struct lock_probe {
    sqlite3 *db = nullptr;
    explicit lock_probe(const std::string &path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    ~lock_probe() { sqlite3_close(db); }
    bool held_elsewhere()
    {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY)
            return true;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
};

TEST(StationStore, AStationKilledInItsWriteLeavesTheRunWholeOrAbsent)
{
    // Until three stations were killed inside their write (a fast disk makes the window short).
    constexpr int ATTEMPTS = 30, WANTED = 3;
    constexpr const char *KEYS = "4444";
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    std::string script = write_script(dir, good::RTC);
    // The schema made first, so that the lock seen is a run's.
    exec_sql(store, read_file(STORE_V1_SQL) + "DELETE FROM tests; DELETE FROM runs;");
    ASSERT_EQ(station(station_argv(store, script, "K-0", KEYS)).status, 0);
    int caught = 0, tried = 0;
    lock_probe probe(store);
    while (tried < ATTEMPTS && caught < WANTED) {
        ++tried;
        pid_t pid = spawn(station_argv(store, script, "K-" + std::to_string(tried), KEYS));
        int status = 0;
        bool killed = false;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (probe.held_elsewhere()) {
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
    std::printf("killed inside the write: %d of %d; runs there: %s of %d\n", caught, tried,
                query(store, "SELECT count(*) FROM runs")[0][0].c_str(), tried + 1);
    EXPECT_GT(caught, 0);
    EXPECT_EQ(query(store, "PRAGMA integrity_check"), (table{{"ok"}}));
    // Every run there has all its tests: none is there in part.
    table partial = query(store, "SELECT r.board_id, count(t.seq) FROM runs r LEFT JOIN tests t"
                                 " USING (run_uid) GROUP BY r.run_uid HAVING count(t.seq) != 4");
    EXPECT_EQ(partial, table{});
    // And all its measurements: as many as the run written before any kill.
    table whole = query(store, "SELECT count(*) FROM measurements JOIN runs USING (run_uid)"
                               " WHERE board_id = 'K-0'");
    ASSERT_NE(whole, (table{{"0"}}));
    table unmeasured = query(store, "SELECT r.board_id FROM runs r LEFT JOIN measurements m"
                                    " USING (run_uid) GROUP BY r.run_uid HAVING count(m.name) != " +
                                        whole[0][0]);
    EXPECT_EQ(unmeasured, table{});
    for (const char *child : {"tests", "measurements"}) {
        table orphans = query(store, std::string("SELECT count(*) FROM ") + child +
                                         " WHERE run_uid NOT IN (SELECT run_uid FROM runs)");
        EXPECT_EQ(orphans, (table{{"0"}})) << child;
    }
    run_result r = report({"--results", store});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A listener that stands in for the browser's proxy: every request it makes comes here, and
// the host each one is for is kept.
struct proxy_trap {
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> reading{0};
    std::mutex lock;
    std::vector<std::string> hosts;
    std::vector<std::thread> readers;
    std::thread thread;

    proxy_trap()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 64), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }
    ~proxy_trap()
    {
        stop = true;
        thread.join();
        for (std::thread &t : readers)
            t.join();
        close(fd);
    }
    void serve()
    {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Each connection on its own: one the browser opens ahead and leaves idle must not
            // keep the next from being read.
            ++reading;
            readers.emplace_back([this, c] {
                take(c);
                --reading;
            });
        }
    }
    // The request line: "CONNECT host:443 ..." or "GET http://host/path ...". A connection
    // closed before a byte asked for nothing; one silent for 10 s is recorded as "?".
    void take(int c)
    {
        std::string head;
        char buf[512];
        bool closed = false;
        long long deadline = monotonic_ms() + 10000;
        while (head.find('\n') == std::string::npos && head.size() < 4096) {
            pollfd q = {c, POLLIN, 0};
            long long left = deadline - monotonic_ms();
            if (left <= 0 || poll(&q, 1, static_cast<int>(left)) <= 0) break;
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) {
                closed = true;
                break;
            }
            head.append(buf, static_cast<size_t>(n));
        }
        close(c);
        if (head.empty() && closed) return;
        std::string line = head.substr(0, head.find_first_of("\r\n"));
        size_t at = line.find(' ');
        std::string target = at == std::string::npos ? line : line.substr(at + 1);
        if (target.rfind("http://", 0) == 0) target = target.substr(7);
        std::string host = target.substr(0, target.find_first_of(":/ "));
        std::lock_guard<std::mutex> g(lock);
        hosts.push_back(host.empty() ? "?" : host);
    }
    // What was asked for, once every connection made so far has been read.
    std::vector<std::string> seen()
    {
        for (long long end = monotonic_ms() + 15000; monotonic_ms() < end;) {
            pollfd p = {fd, POLLIN, 0};
            if (reading == 0 && poll(&p, 1, 200) == 0 && reading == 0) break;
            usleep(50000);
        }
        std::lock_guard<std::mutex> g(lock);
        return hosts;
    }
};

// The browser's own services: it calls them on an empty page too (component updates, sign-in,
// the network time), whatever flags are given.
bool browser_service(const std::string &host)
{
    static const char *const own[] = {"update.googleapis.com", "accounts.google.com",
                                      "clients2.google.com"};
    for (const char *o : own)
        if (host == o) return true;
    return false;
}

run_result chromium(const std::string &profile, int proxy_port,
                    const std::vector<std::string> &what)
{
    std::vector<std::string> argv = {"/usr/bin/chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--proxy-server=127.0.0.1:" + std::to_string(proxy_port),
                                     "--proxy-bypass-list=<-loopback>",
                                     "--enable-logging=stderr",
                                     "--v=0"};
    if (geteuid() == 0) argv.push_back("--no-sandbox");
    argv.insert(argv.end(), what.begin(), what.end());
    run_options opt;
    opt.timeout_s = 120;
    return run_program(argv[0], argv, opt);
}

TEST(StationStore, TheHtmlReportRendersInABrowserWithNoRequestAndTheStoresNumbers)
{
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "Debian's chromium is not installed (tools/packages/station.txt)";
    scratch_dir dir("store-html");
    std::string store = dir.file("results.db");
    // Under a profile, so that the page draws the limit on its histogram.
    std::string profile = dir.file("line.profile");
    FILE *pf = fopen(profile.c_str(), "w");
    ASSERT_NE(pf, nullptr);
    fputs("rtc.advanced >= 5\n", pf);
    fclose(pf);
    auto with_profile = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin() + 1, {"--profile", profile});
        return argv;
    };
    const char *const boards[] = {"H-1", "H-2", "<b>H-3</b>"};
    for (const char *b : boards)
        EXPECT_EQ(
            station(with_profile(station_argv(store, write_script(dir, good::RTC), b))).status, 0);
    EXPECT_EQ(station(with_profile(station_argv(store, write_script(dir, RTC_FAIL), "H-2"))).status,
              1);
    std::string page = dir.file("report.html");
    run_result r = report({"--results", store, "--html", page});
    ASSERT_EQ(r.status, 0) << r.err;

    proxy_trap trap;
    // The trap must see what a page asks for, or its silence proves nothing.
    std::string canary = dir.file("canary.html");
    FILE *f = fopen(canary.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("<html><body><img src=\"http://canary.invalid/x.png\"></body></html>\n", f);
    fclose(f);
    EXPECT_EQ(
        chromium(dir.file("profile-canary"), trap.port, {"--dump-dom", "file://" + canary}).status,
        0);
    std::vector<std::string> before = trap.seen();
    EXPECT_NE(std::find(before.begin(), before.end(), "canary.invalid"), before.end());
    std::string url = "file://" + page;
    run_result dom = chromium(dir.file("profile-dom"), trap.port, {"--dump-dom", url});
    ASSERT_EQ(dom.status, 0) << dom.err;
    std::string shot = std::string(ARTEFACT_DIR) + "/store_report.png";
    unlink(shot.c_str());
    run_result png = chromium(dir.file("profile-shot"), trap.port,
                              {"--window-size=1200,1800", "--screenshot=" + shot, url});
    EXPECT_EQ(png.status, 0) << png.err;
    struct stat st;
    EXPECT_EQ(stat(shot.c_str(), &st), 0) << shot;
    EXPECT_GT(st.st_size, 10000) << shot;

    std::vector<std::string> after = trap.seen();
    for (size_t i = before.size(); i < after.size(); ++i)
        EXPECT_TRUE(browser_service(after[i])) << "the report asked for " << after[i];
    for (const std::string *err : {&dom.err, &png.err}) {
        EXPECT_EQ(err->find(":CONSOLE"), std::string::npos) << *err;
        EXPECT_EQ(err->find("Refused to"), std::string::npos) << *err;
    }
    // The tables as the browser built them hold the store's numbers.
    const char *const cells[] = {
        "<td class=\"n\" id=\"boards\">3</td>",
        "<td class=\"n\" id=\"first-pass\">100.0 %</td>",
        "<td class=\"n\" id=\"final\">66.7 %</td>",
        "<td class=\"n\" id=\"runs\">4</td>",
        "&lt;b&gt;H-3&lt;/b&gt;",
        "<td>rtc.advanced</td><td>s</td><td class=\"n\">3</td>",
    };
    for (const char *cell : cells)
        EXPECT_NE(dom.out.find(cell), std::string::npos) << cell << "\n" << dom.out;
    EXPECT_EQ(dom.out.find("<b>H-3"), std::string::npos);
    EXPECT_NE(dom.out.find("class=\"limit\""), std::string::npos);
}

// A PostgreSQL server of Debian's package in a folder of its own, reached only through a unix
// socket there: never the machine's own cluster. Stopped when the test ends.
struct pg_server {
    static constexpr const char *BIN = "/usr/lib/postgresql/15/bin/";
    static constexpr const char *PASSWORD = "line-7-secret";
    scratch_dir dir{"store-pg"};
    std::string data = dir.file("data");
    int port = 50000 + static_cast<int>(getpid() % 10000);
    bool running = false;

    static bool available() { return access((std::string(BIN) + "initdb").c_str(), X_OK) == 0; }

    // initdb and postgres refuse root: run as the package's own user then.
    run_result as_server(const std::vector<std::string> &argv)
    {
        std::vector<std::string> full;
        if (geteuid() == 0) full = {"/usr/sbin/runuser", "-u", "postgres", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        run_options opt;
        opt.timeout_s = 120;
        return run_program(full[0], full, opt);
    }
    bool init()
    {
        std::string pw = dir.file("pw");
        FILE *f = fopen(pw.c_str(), "w");
        if (f == nullptr) return false;
        fprintf(f, "%s\n", PASSWORD);
        fclose(f);
        if (geteuid() == 0) {
            const passwd *server = getpwnam("postgres");
            if (server == nullptr) return false;
            for (const std::string &p : {dir.path, pw})
                if (chown(p.c_str(), server->pw_uid, server->pw_gid) != 0) return false;
        }
        use_password(PASSWORD);
        run_result r = as_server({std::string(BIN) + "initdb", "-D", data, "-U", "postgres",
                                  "--auth=scram-sha-256", "--pwfile=" + pw, "-E", "UTF8"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0 && start();
    }
    bool start()
    {
        run_result r =
            as_server({std::string(BIN) + "pg_ctl", "-D", data, "-l", dir.file("log"), "-w", "-o",
                       "-k " + dir.path + " -p " + std::to_string(port) + " -c listen_addresses=''",
                       "start"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << read_file(dir.file("log"));
        running = r.status == 0;
        return running;
    }
    void stop()
    {
        if (!running) return;
        run_result r =
            as_server({std::string(BIN) + "pg_ctl", "-D", data, "-m", "fast", "-w", "stop"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        running = false;
    }
    ~pg_server() { stop(); }
    // The password as a user keeps it: in a password file (PGPASSFILE) that the stations, psql
    // and the report run by the test read; never in the URL.
    void use_password(const char *password)
    {
        std::string file = dir.file("pgpass");
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "*:*:*:postgres:%s\n", password);
        fclose(f);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        setenv("PGPASSFILE", file.c_str(), 1);
    }
    std::string url() const
    {
        return "postgresql://postgres@/postgres?host=" + dir.path + "&port=" + std::to_string(port);
    }
    std::string psql(const std::string &sql) const
    {
        run_result r = run_program(std::string(BIN) + "psql",
                                   {"psql", url(), "-X", "-A", "-t", "-q", "-c", sql});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

#define NEED_POSTGRES()                                                                            \
    if (!pg_server::available())                                                                   \
    GTEST_SKIP() << "Debian's postgresql 15 is not installed (tools/packages/station.txt)"

std::vector<std::string> pg_station(const pg_server &pg, const std::string &spool,
                                    const std::string &script, const std::string &board)
{
    return {PTSTATION, "--keys",  "4",   "--board-id", board,   "--results",
            pg.url(),  "--spool", spool, "--",         FAKE_PT, script};
}

TEST(StationStorePostgres, TwoStationsWriteOneServerAndTheReportReadsIt)
{
    NEED_POSTGRES();
    pg_server pg;
    ASSERT_TRUE(pg.init());
    scratch_dir dir("store");
    std::string good = write_script(dir, good::RTC), bad = dir.file("bad");
    {
        scratch_dir other("store-bad");
        std::string failing = write_script(other, RTC_FAIL);
        ASSERT_EQ(rename(failing.c_str(), bad.c_str()), 0);
    }
    pid_t a = spawn(pg_station(pg, dir.file("spool-a.db"), good, "P-1"));
    pid_t b = spawn(pg_station(pg, dir.file("spool-b.db"), bad, "P-2"));
    int sa = 0, sb = 0;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_EQ(WEXITSTATUS(sa), 0);
    EXPECT_EQ(WEXITSTATUS(sb), 1);
    EXPECT_EQ(pg.psql("SELECT board_id, verdict FROM runs ORDER BY board_id"),
              "P-1|pass\nP-2|fail\n");
    EXPECT_EQ(pg.psql("SELECT version FROM store_version"), "3\n");
    EXPECT_EQ(pg.psql("SELECT count(*) FROM tests"), "2\n");
    run_result r = report({"--results", pg.url(), "--board", "P-2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("boards tested     1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RTC测试失败"), std::string::npos) << r.out;
}

// The first version's store on a server: migrated with its runs, and its insert-only tables
// set to be vacuumed often enough that the report can count from their indexes.
TEST(StationStorePostgres, AStoreOfTheFirstVersionIsMigratedWithItsRuns)
{
    NEED_POSTGRES();
    pg_server pg;
    ASSERT_TRUE(pg.init());
    pg.psql(read_file(STORE_V1_SQL));
    ASSERT_EQ(pg.psql("SELECT version FROM store_version"), "1\n");
    scratch_dir dir("store");
    run_result r =
        station(pg_station(pg, dir.file("spool.db"), write_script(dir, good::RTC), "NEW-1"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(pg.psql("SELECT version FROM store_version"), "3\n");
    EXPECT_EQ(pg.psql("SELECT board_id, verdict FROM runs ORDER BY started_ms"),
              "OLD-1|fail\nOLD-1|pass\nNEW-1|pass\n");
    EXPECT_EQ(pg.psql("SELECT relname, array_to_string(reloptions, ',') FROM pg_class"
                      " WHERE relname IN ('runs', 'tests', 'measurements') ORDER BY relname"),
              "measurements|autovacuum_vacuum_insert_scale_factor=0\n"
              "runs|autovacuum_vacuum_insert_scale_factor=0\n"
              "tests|autovacuum_vacuum_insert_scale_factor=0\n");
    run_result h = report({"--results", pg.url(), "--board", "OLD-1"});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("2025-12-22 08:00:00 UTC  fail"), std::string::npos) << h.out;
}

TEST(StationStorePostgres, RunsWhileTheServerIsAwayAreSpooledAndSentOnce)
{
    NEED_POSTGRES();
    pg_server pg;
    ASSERT_TRUE(pg.init());
    scratch_dir dir("store");
    std::string spool = dir.file("spool.db");
    std::string quick = write_script(dir, good::RTC);
    EXPECT_EQ(station(pg_station(pg, spool, quick, "M-1")).status, 0);

    // Stopped while a board is on the line: that board's run goes to the spool.
    scratch_dir slow_dir("store-slow");
    std::string slow = write_script(slow_dir, good::RTC, 2000);
    pid_t mid = spawn(pg_station(pg, spool, slow, "M-2"));
    usleep(800 * 1000);
    pg.stop();
    int status = 0;
    waitpid(mid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Away at the start: the station runs and spools.
    run_result away = station(pg_station(pg, spool, quick, "M-3"));
    EXPECT_EQ(away.status, 0) << away.err;
    EXPECT_NE(away.err.find("the results server is away"), std::string::npos) << away.err;
    EXPECT_EQ(query(spool, "SELECT board_id FROM runs ORDER BY started_ms"),
              (table{{"M-2"}, {"M-3"}}));

    // The spool as a sync would leave it that ended after the server had the runs and before
    // the spool forgot them.
    std::string unforgotten = dir.file("unforgotten.db");
    exec_sql(spool, "VACUUM INTO '" + unforgotten + "'");
    ASSERT_TRUE(pg.start());
    auto sync_from = [&pg](const std::string &from) {
        return run_program(PTSTATION,
                           {PTSTATION, "results", "sync", "--results", pg.url(), "--spool", from});
    };
    run_result sync = sync_from(spool);
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_NE(sync.out.find("2 runs sent"), std::string::npos) << sync.out;
    run_result again = sync_from(spool);
    EXPECT_NE(again.out.find("0 runs sent"), std::string::npos) << again.out;
    EXPECT_EQ(query(spool, "SELECT count(*) FROM runs"), (table{{"0"}}));
    run_result resent = sync_from(unforgotten);
    EXPECT_EQ(resent.status, 0) << resent.err;
    EXPECT_EQ(query(unforgotten, "SELECT count(*) FROM runs"), (table{{"0"}}));

    // Spooled again, then sent by the next station's start.
    pg.stop();
    EXPECT_EQ(station(pg_station(pg, spool, quick, "M-4")).status, 0);
    ASSERT_TRUE(pg.start());
    run_result next = station(pg_station(pg, spool, quick, "M-5"));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.err.find("1 spooled runs sent"), std::string::npos) << next.err;

    EXPECT_EQ(pg.psql("SELECT board_id, count(*) FROM runs GROUP BY board_id ORDER BY 1"),
              "M-1|1\nM-2|1\nM-3|1\nM-4|1\nM-5|1\n");
    EXPECT_EQ(pg.psql("SELECT count(*), count(DISTINCT run_uid) FROM tests"), "5|5\n");
}

TEST(StationStore, ARunInNeitherTheStoreNorTheSpoolIsTheBoardsError)
{
    // No server answers at this socket folder; the spool's folder goes while the board runs.
    scratch_dir dir("store");
    std::string spool_dir = dir.file("spool");
    ASSERT_EQ(mkdir(spool_dir.c_str(), 0755), 0);
    std::string url = "postgresql://station@/line?host=" + dir.file("no-server") + "&port=5999";
    std::string junit = dir.file("board.xml");
    std::vector<std::string> argv = {PTSTATION, "--keys",  "4",
                                     "--junit", junit,     "--results",
                                     url,       "--spool", spool_dir + "/spool.db",
                                     "--",      FAKE_PT,   write_script(dir, good::RTC, 1500)};
    pid_t pid = spawn(argv);
    usleep(700 * 1000);
    ASSERT_EQ(unlink((spool_dir + "/spool.db").c_str()), 0);
    ASSERT_EQ(rmdir(spool_dir.c_str()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The JUnit report says so too: an error, not the pass pt gave.
    std::string xml = read_file(junit);
    EXPECT_NE(xml.find("<error"), std::string::npos) << xml;
    EXPECT_NE(xml.find("neither in the store"), std::string::npos) << xml;
}

TEST(StationStore, AJUnitReportLostAfterTheRunWasStoredMakesTheStoredRunAnError)
{
    // The JUnit file's folder goes while the board runs: its report cannot be put in place.
    scratch_dir dir("store");
    std::string store = dir.file("results.db");
    std::string folder = dir.file("junit");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::vector<std::string> argv = station_argv(store, write_script(dir, good::RTC, 1500), "J-1");
    argv.insert(argv.begin() + 1, {"--junit", folder + "/board.xml"});
    pid_t pid = spawn(argv);
    usleep(700 * 1000);
    ASSERT_EQ(unlink((folder + "/board.xml").c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    table runs = query(store, "SELECT board_id, verdict, trouble != '' FROM runs");
    EXPECT_EQ(runs, (table{{"J-1", "error", "1"}}));
    EXPECT_EQ(query(store, "SELECT verdict FROM tests"), (table{{"error"}}));
}

TEST(StationStorePostgres, ARefusedLoginStopsTheStationBeforeTheBoard)
{
    NEED_POSTGRES();
    pg_server pg;
    ASSERT_TRUE(pg.init());
    pg.use_password("wrong");
    scratch_dir dir("store");
    std::vector<std::string> argv = {PTSTATION,
                                     "--keys",
                                     "4",
                                     "--log",
                                     dir.file("log.txt"),
                                     "--results",
                                     pg.url(),
                                     "--spool",
                                     dir.file("spool.db"),
                                     "--",
                                     FAKE_PT,
                                     write_script(dir, good::RTC)};
    run_result r = station(argv);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("password authentication failed"), std::string::npos) << r.err;
    EXPECT_NE(access(dir.file("log.txt").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("spool.db").c_str(), F_OK), 0);
}

} // namespace
