// The configuration database layer against real SQLite files.
#include "child.h"
#include "db.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A test's own connection, for making fixtures and looking at results.
struct conn {
    sqlite3 *db = nullptr;
    explicit conn(const std::string &path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
    {
        sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    }
    ~conn() { sqlite3_close(db); }
    // ASSERT_EQ returns from the function it stands in, which therefore has to be void. A failed
    // statement is recorded and ends exec, but the calling test runs on.
    void exec(const std::string &sql)
    {
        char *err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    // Joins the first column of the rows with '|', so rows 1 and 2 come back as "1|2". A NULL
    // value becomes the word NULL, and SQL that does not compile gives "<error>" instead of a
    // gtest failure.
    std::string text(const std::string &sql)
    {
        sqlite3_stmt *st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "<error>";
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!out.empty()) out += '|';
            const unsigned char *t = sqlite3_column_text(st, 0);
            out += t ? reinterpret_cast<const char *>(t) : "NULL";
        }
        sqlite3_finalize(st);
        return out;
    }
};

// The builders below write their file under tmp and return its path, leaving it to the test how to
// open it. gtest constructs a new DbTest, and with it a new scratch_dir, for each test.
struct DbTest : ::testing::Test {
    scratch_dir tmp{"diag_test"};
    std::string path(const char *name) const { return tmp.path + "/" + name; }

    // May be called repeatedly within a test: once the file exists its path is returned untouched,
    // since a second create table would fail. The lookups and counts below rely on exactly two
    // rows, with b NULL in the second.
    std::string sound_db()
    {
        std::string p = path("sound.db");
        if (access(p.c_str(), F_OK) == 0) return p;
        conn c(p);
        c.exec("create table t(a, b); insert into t values (1, 'x'), (2, NULL);");
        return p;
    }
    // An index whose pages are no longer referenced: the check lists problems as rows.
    std::string damaged_db()
    {
        // There is no check for an existing file here, so one test can call this only once; a
        // second create table t would fail.
        std::string p = path("damaged.db");
        conn c(p);
        c.exec("create table t(a); create index i on t(a); insert into t values (1), (2), (3);"
               "pragma writable_schema = on; delete from sqlite_master where name = 'i';");
        return p;
    }
    std::string not_a_db()
    {
        std::string p = path("text.db");
        // 600 bytes without the SQLite header. Opening does not read the file yet, so sqlite3_open
        // still succeeds and the first statement that needs a page fails with 26, SQLITE_NOTADB.
        put_file(p, std::string(600, 'x'));
        return p;
    }
};

// ---- db_open ----

TEST_F(DbTest, OpenSoundDatabaseAppliesTheSettings)
{
    sqlite3 *db = nullptr;
    std::string out = capture_stdout([&] { db = db_open(sound_db().c_str()); });
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(out, "");
    conn probe(":memory:");
    // Asks over db itself, because synchronous, cache_size and temp_store belong to a connection,
    // and a second one would report its own values.
    auto one = [&](const char *sql) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        std::string v = sqlite3_step(st) == SQLITE_ROW
                            ? reinterpret_cast<const char *>(sqlite3_column_text(st, 0))
                            : "<none>";
        sqlite3_finalize(st);
        return v;
    };
    // For synchronous 0 means OFF, and for temp_store 2 means MEMORY. A positive cache_size counts
    // pages, not kibibytes.
    EXPECT_EQ(one("pragma synchronous"), "0");
    EXPECT_EQ(one("pragma cache_size"), "4096");
    EXPECT_EQ(one("pragma temp_store"), "2");
    EXPECT_EQ(one("pragma journal_mode"), "delete");
    db_close(db);
}

TEST_F(DbTest, OpenFailures)
{
    struct open_case {
        const char *what;
        std::string name; // "<null>" for a missing name
        std::string out;
    };
    // Just the first two cases print something. A file that cannot be opened gives null without a
    // message, while one that opens but cannot be read is reported by the integrity check with its
    // SQLite code.
    const open_case cases[] = {
        {"missing name", "<null>", "the dbname is NULL!!! \n"},
        {"not a database", not_a_db(),
         "PRAGMA integrity_check failed:26, file is not a database\n"},
        {"sqlite3_open fails quietly", path("no/such/dir/x.db"), ""},
        {"a directory", tmp.path, ""},
    };
    for (const open_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a non-null pointer, the null check below passes only if db_open ran and
        // its result was stored.
        sqlite3 *db = reinterpret_cast<sqlite3 *>(1);
        std::string out =
            capture_stdout([&] { db = db_open(c.name == "<null>" ? nullptr : c.name.c_str()); });
        EXPECT_EQ(db, nullptr);
        EXPECT_EQ(out, c.out);
    }
}

// integrity_check reports damage as result rows while the statement itself succeeds, and db_open
// fails only when the statement does. db_integrity_check reads the rows and gives -1 for the same
// kind of file.
TEST_F(DbTest, OpenPassesWhenTheCheckOnlyReportsRows)
{
    sqlite3 *db = nullptr;
    std::string out = capture_stdout([&] { db = db_open(damaged_db().c_str()); });
    EXPECT_NE(db, nullptr);
    EXPECT_EQ(out, "");
    db_close(db);
}

// A file that went away after the caller's check is not made anew, empty, nor is the
// target of a dangling link.
TEST_F(DbTest, OpenNeverCreatesAMissingFile)
{
    std::string p = path("new.db"), link = path("link.db"), target = path("target.db");
    // The link exists but its target does not. An open that may create files would follow the link
    // and make target.db.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const std::string &name : {p, link}) {
        SCOPED_TRACE(name);
        sqlite3 *db = reinterpret_cast<sqlite3 *>(1);
        std::string out = capture_stdout([&] { db = db_open(name.c_str()); });
        EXPECT_EQ(db, nullptr);
        EXPECT_EQ(out, "");
    }
    // The null results alone would not show that no empty file was left behind, so the disk is
    // checked too. The target is looked up by its own name because access follows links.
    EXPECT_NE(access(p.c_str(), F_OK), 0);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
}

// Leaving WAL mode needs the database to itself; another reader makes the last setting
// fail, and the connection is still returned.
TEST_F(DbTest, FailingSettingIsReportedAndIgnored)
{
    std::string p = path("wal.db");
    conn other(p);
    other.exec("pragma journal_mode = wal; create table t(a); insert into t values (1);");
    // The select inside begin leaves a read transaction open after exec returns, and it lasts
    // until the commit below. In WAL mode that does not stop db_open from reading for its
    // integrity check, but changing the journal mode needs the file alone and gets 5, SQLITE_BUSY.
    other.exec("begin; select * from t;");
    sqlite3 *db = nullptr;
    std::string out = capture_stdout([&] { db = db_open(p.c_str()); });
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(out, "PRAGMA journal_mode:5, database is locked\n");
    other.exec("commit;");
    db_close(db);
}

// No busy handler: a write lock held elsewhere fails the open at once (the test's timeout
// catches a wait).
TEST_F(DbTest, LockedDatabaseFailsAtOnce)
{
    std::string p = sound_db();
    conn locker(p);
    // With a rollback journal, an exclusive transaction keeps readers out as well. The failure
    // therefore comes from the integrity check, the first step that reads, and not from a later
    // setting as in the WAL test above.
    locker.exec("begin exclusive; insert into t values (3, 'y');");
    sqlite3 *db = reinterpret_cast<sqlite3 *>(1);
    std::string out = capture_stdout([&] { db = db_open(p.c_str()); });
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(out, "PRAGMA integrity_check failed:5, database is locked\n");
    locker.exec("rollback;");
}

// ---- queries and lookups ----

TEST_F(DbTest, GetTableAndLookups)
{
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    db_table t{};
    ASSERT_EQ(db_get_table(db, "select a, b from t order by a;", &t), 0);
    ASSERT_EQ(db_table_rows(&t), 2);
    ASSERT_EQ(t.columns, 2);
    // The cells are one flat array with the column names in front: 0 and 1 are the names, 2 and 3
    // the first row, 4 and 5 the second. Row 1 of b, the second of two columns, is thus (1 + 1) *
    // 2 + 1 = 5.
    EXPECT_EQ(db_table_value(&t, "b", 1), t.cells[5]); // NULL in the file
    EXPECT_EQ(db_table_value(&t, "b", 1), nullptr);
    EXPECT_STREQ(db_table_value(&t, "a", 0), "1");
    EXPECT_STREQ(db_table_value(&t, "b", 0), "x");
    EXPECT_STREQ(db_table_value(&t, "a", 1), "2");
    // Row 2 is one past the end. Row -1 would work out to (-1 + 1) * 2 = 0, the header cell "a",
    // so it has to be refused and not computed.
    EXPECT_EQ(db_table_value(&t, "a", 2), nullptr);
    EXPECT_EQ(db_table_value(&t, "a", -1), nullptr);
    // Column names are matched with their case, so "B" does not find b. A null result can mean a
    // bad row, an unknown column or a stored NULL; the caller cannot tell them apart.
    EXPECT_EQ(db_table_value(&t, "B", 0), nullptr);
    EXPECT_EQ(db_table_value(&t, "c", 0), nullptr);
    EXPECT_EQ(db_table_value(&t, nullptr, 0), nullptr);
    db_free_table(&t);

    ASSERT_EQ(db_get_table(db, "select 1 as x, 2 as x, NULL as n;", &t), 0);
    EXPECT_STREQ(db_table_value(&t, "x", 0), "1"); // the first of two equal names
    EXPECT_EQ(db_table_value(&t, "n", 0), nullptr);
    db_free_table(&t);

    // An empty result counts 0 rows, so even row 0 is out of range. The -1 count is kept for a
    // null table, as the next test shows.
    ASSERT_EQ(db_get_table(db, "select a, b from t where a > 5;", &t), 0);
    EXPECT_EQ(db_table_rows(&t), 0);
    EXPECT_EQ(db_table_value(&t, "a", 0), nullptr);
    EXPECT_EQ(db_table_value(&t, "a", -1), nullptr);
    db_free_table(&t);
    db_close(db);
}

TEST_F(DbTest, NoTable)
{
    EXPECT_EQ(db_table_rows(nullptr), -1);
    EXPECT_EQ(db_table_value(nullptr, "a", 0), nullptr);
    EXPECT_EQ(db_table_int(nullptr), 0);
    db_free_table(nullptr);
}

TEST_F(DbTest, GetTableFailures)
{
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    // The 7 and 8 tell two kinds of failure apart. A null argument returns -1 and leaves the table
    // as it was, while a query that fails resets it to zeros and a null cell pointer, so lookups
    // and db_free_table still accept it.
    db_table t{7, 8, nullptr};
    std::string out = capture_stdout([&] {
        EXPECT_EQ(db_get_table(nullptr, "select 1;", &t), -1);
        EXPECT_EQ(db_get_table(db, nullptr, &t), -1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(t.rows, 7); // untouched
    EXPECT_EQ(t.columns, 8);

    int rc = 0;
    out = capture_stdout([&] { rc = db_get_table(db, "select * from nope;", &t); });
    // The SQLite code is passed on as the result, not turned into -1; SQLITE_ERROR is the 1 seen
    // in the message.
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_EQ(out, "sqlite3_get_table:1, no such table: nope\n");
    EXPECT_EQ(t.rows, 0);
    EXPECT_EQ(t.columns, 0);
    EXPECT_EQ(t.cells, nullptr);
    EXPECT_EQ(db_table_rows(&t), 0);
    EXPECT_EQ(db_table_value(&t, "a", 0), nullptr);
    db_free_table(&t); // harmless after a failed query
    db_close(db);
}

TEST_F(DbTest, TableInt)
{
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    struct int_case {
        const char *sql;
        int want;
    };
    // The number is read from cells[1]. With a single column, cells[0] is its name and cells[1]
    // the first value, so count(*) gives 2. Leading blanks are skipped, reading stops at the first
    // non-digit, and values beyond the int range are clamped to its ends. Text without a number,
    // NULL and a missing row all give 0.
    const int_case cases[] = {
        {"select count(*) from t;", 2},
        {"select ' 42abc';", 42},
        {"select '-7';", -7},
        {"select '99999999999';", 2147483647},
        {"select '-99999999999';", -2147483647 - 1},
        {"select 'x';", 0},
        {"select NULL;", 0},
        {"select a from t where a > 5;", 0}, // header cell only
        {"select 5 as '12', 6;", 6},         // cells[1] is the second column's name, "6"
    };
    for (const int_case &c : cases) {
        SCOPED_TRACE(c.sql);
        db_table t{};
        ASSERT_EQ(db_get_table(db, c.sql, &t), 0);
        EXPECT_EQ(db_table_int(&t), c.want);
        db_free_table(&t);
    }
    db_close(db);
}

// ---- statements ----

TEST_F(DbTest, PrepareFinalizeDataCount)
{
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_prepare(nullptr, "select 1;"), nullptr);
    EXPECT_EQ(db_prepare(db, nullptr), nullptr);
    EXPECT_EQ(db_finalize(nullptr), -1);
    EXPECT_EQ(db_data_count(nullptr), 0);

    sqlite3_stmt *st = nullptr;
    std::string out = capture_stdout([&] { st = db_prepare(db, "select a, b from t;"); });
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(out, "");
    // The count covers columns of the current row, so it is 0 for a statement not yet stepped,
    // although two columns are already known, and 2 once a row is there.
    EXPECT_EQ(db_data_count(st), 0);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(db_data_count(st), 2);
    EXPECT_EQ(db_finalize(st), 0);

    out = capture_stdout([&] { st = db_prepare(db, "selec 1;"); });
    EXPECT_EQ(st, nullptr);
    EXPECT_EQ(out, "sqlite3_prepare_v2:1, near \"selec\": syntax error\n");

    db_exec(db, "create unique index u on t(a);");
    // The row with a = 1 exists already, so this compiles and fails only when stepped.
    // sqlite3_finalize repeats the error of the last step, which is how db_finalize comes to print
    // 19, SQLITE_CONSTRAINT, and return -1.
    st = db_prepare(db, "insert into t values (1, 'dup');");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(sqlite3_step(st), SQLITE_CONSTRAINT);
    int rc = 0;
    out = capture_stdout([&] { rc = db_finalize(st); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "sqlite3_finalize faild:19\n");
    db_close(db);
}

TEST_F(DbTest, Exec)
{
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db_exec(nullptr, "select 1;"), -1);
    EXPECT_EQ(db_exec(db, nullptr), -1);
    // The start value differs from every result expected here, so a 0 afterwards must come from
    // db_exec.
    int rc = -5;
    std::string out = capture_stdout([&] { rc = db_exec(db, "insert into t values (3, 'z');"); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "");
    out = capture_stdout([&] { rc = db_exec(db, "delete from zz;"); });
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_EQ(out, "SQL error:1, no such table: zz\n");
    db_close(db);
}

// ---- integrity ----

TEST_F(DbTest, IntegrityCheck)
{
    EXPECT_EQ(db_integrity_check(nullptr), -1);
    struct check_case {
        const char *what;
        std::string file;
        int result;
        std::string out;
    };
    // Both bad files give -1 but by different routes. For the damaged one the statement succeeds
    // and its rows are printed; for the text file the statement itself fails, and its code and
    // message are printed.
    const check_case cases[] = {
        {"sound", sound_db(), 0, ""},
        {"damaged: every row printed", damaged_db(), -1,
         "*** in database main ***\nPage 3 is never used\n"},
        {"not a database", not_a_db(), -1,
         " Integrity check returns 26\n file is not a database\n"},
    };
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.what);
        sqlite3 *db = nullptr;
        // Plain sqlite3_open is used since db_open returns null for the text file, which would
        // leave no connection to check.
        ASSERT_EQ(sqlite3_open(c.file.c_str(), &db), SQLITE_OK);
        int r = 7;
        std::string out = capture_stdout([&] { r = db_integrity_check(db); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(out, c.out);
        sqlite3_close(db);
    }
}

TEST_F(DbTest, CheckFile)
{
    struct file_case {
        const char *what;
        std::string file; // "<null>": no name
        int result;
        std::string out;
    };
    // These cases go in by file name. The last three expect the same results and texts as the
    // table in IntegrityCheck, and the first two fail before there is a database to check.
    const file_case cases[] = {
        {"missing name", "<null>", -1, " the dbname is NULL.\n"},
        {"missing file", path("absent.db"), -1, " sqlite3_open failed.\n"},
        {"sound", sound_db(), 0, ""},
        {"damaged", damaged_db(), -1, "*** in database main ***\nPage 3 is never used\n"},
        {"not a database", not_a_db(), -1,
         " Integrity check returns 26\n file is not a database\n"},
    };
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.what);
        int r = 7;
        std::string out = capture_stdout(
            [&] { r = db_check_file(c.file == "<null>" ? nullptr : c.file.c_str()); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_NE(access(path("absent.db").c_str(), F_OK), 0) << "a check created the file";
}

// ---- close ----

TEST_F(DbTest, CloseRetriesOnceAfterAPause)
{
    db_close(nullptr);
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(capture_stdout([&] { db_close(db); }), "");

    db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    // sqlite3_close refuses with SQLITE_BUSY while a statement is not finalized. Leaving st open
    // makes both attempts of db_close fail and keeps the connection valid for the cleanup at the
    // end.
    sqlite3_stmt *st = db_prepare(db, "select * from t;");
    ASSERT_NE(st, nullptr);
    auto start = std::chrono::steady_clock::now();
    std::string out = capture_stdout([&] { db_close(db); });
    auto waited = std::chrono::steady_clock::now() - start;
    // One message for both attempts: the second outcome is not looked at.
    EXPECT_EQ(out, "Close database failure, waiting for 500ms to try again\n");
    // The bound lies a little under the 500 ms of the message, leaving room for small timing
    // differences.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    // The connection is still there; let it go properly.
    EXPECT_EQ(sqlite3_finalize(st), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// ---- backup ----

TEST_F(DbTest, BackupSaveAndLoad)
{
    sqlite3 *db = db_open(sound_db().c_str());
    ASSERT_NE(db, nullptr);
    std::string copy = path("copy.db");
    // The last argument of db_backup sets the direction: 1 writes the connection's data to the
    // file, 0 reads the file into the connection.
    EXPECT_EQ(db_backup(nullptr, copy.c_str(), 1), -1);
    EXPECT_EQ(db_backup(db, nullptr, 1), -1);

    EXPECT_EQ(db_backup(db, copy.c_str(), 1), SQLITE_OK);
    // The temporary conn closes at the end of its statement, here and for the insert below, so it
    // holds no lock on copy.db during the next backup. Without ifnull the NULL in b would make the
    // whole joined value NULL; with it the second row reads "2:-".
    EXPECT_EQ(conn(copy).text("select a || ':' || ifnull(b, '-') from t order by a;"), "1:x|2:-");

    // Change the saved file, load it back over the connection.
    conn(copy).exec("insert into t values (9, 'nine');");
    // Loading replaces what the connection held: the two saved rows plus the one added to the copy
    // make 3.
    EXPECT_EQ(db_backup(db, copy.c_str(), 0), SQLITE_OK);
    db_table t{};
    ASSERT_EQ(db_get_table(db, "select count(*) from t;", &t), 0);
    EXPECT_EQ(db_table_int(&t), 3);
    db_free_table(&t);

    // Loading from a file that is not there: an error, no file made, data kept.
    std::string absent = path("absent.db");
    EXPECT_EQ(db_backup(db, absent.c_str(), 0), SQLITE_CANTOPEN);
    EXPECT_NE(access(absent.c_str(), F_OK), 0);
    ASSERT_EQ(db_get_table(db, "select count(*) from t;", &t), 0);
    EXPECT_EQ(db_table_int(&t), 3);
    db_free_table(&t);

    // Saving where no file can be made, and loading from a file that is not a database.
    EXPECT_EQ(db_backup(db, path("no/dir/x.db").c_str(), 1), SQLITE_CANTOPEN);
    EXPECT_EQ(db_backup(db, not_a_db().c_str(), 0), SQLITE_NOTADB);
    // Neither failed call may disturb the connection, so the count is still 3.
    ASSERT_EQ(db_get_table(db, "select count(*) from t;", &t), 0);
    EXPECT_EQ(db_table_int(&t), 3);
    db_free_table(&t);
    db_close(db);
}

// ---- version ----

TEST_F(DbTest, ReadVersion)
{
    struct version_case {
        const char *what;
        const char *setup; // SQL run on the database first; null: no config_db
        int want;
        std::string out;
    };
    // The result is -1 when the query cannot run and -2 when it runs but gives no value for
    // version. The case with id = 1 in front expects 7, so the value is found by column name and
    // not by position.
    const version_case cases[] = {
        {"no connection", nullptr, -1, ""},
        {"no table", "", -1, "sqlite3_get_table:1, no such table: db_version\n"},
        {"a version", "create table db_version(version); insert into db_version values ('12');", 12,
         ""},
        {"text with a tail",
         "create table db_version(id, version); insert into db_version values (1, ' 7b');", 7, ""},
        {"no row", "create table db_version(version);", -2, ""},
        {"NULL", "create table db_version(version); insert into db_version values (NULL);", -2, ""},
        {"no such column", "create table db_version(v); insert into db_version values (3);", -2,
         ""},
    };
    int n = 0;
    for (const version_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, v0.db, v1.db and so on, so a db_version table from an
        // earlier case cannot be seen by a later one.
        std::string p = path(("v" + std::to_string(n++) + ".db").c_str());
        if (c.setup) conn(p).exec(c.setup);
        // db_read_version takes no argument and works on this global, so it has to be set before
        // the call.
        config_db = c.setup ? db_open(p.c_str()) : nullptr;
        int v = 0;
        std::string out = capture_stdout([&] { v = db_read_version(); });
        EXPECT_EQ(v, c.want);
        EXPECT_EQ(out, c.out);
        // The first case passes null here, which db_close accepts. Clearing the global afterwards
        // keeps later code from using a closed connection.
        db_close(config_db);
        config_db = nullptr;
    }
}

} // namespace
