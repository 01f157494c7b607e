// The installed camdiag started as check_rs232 and as taskShow.
#include "child.h"
#include "ns.h"
#include "pidns.h"
#include "root.h"
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Runs one program under two command names and judges it from outside, by exit status, output and
// the files it leaves. For check_rs232, each table row gets fresh file systems, a database from
// make_db and a marker from make_marker; snapshots taken before and after the run are then
// compared. For taskShow, a set of processes is started in a PID namespace, the program runs from
// its init, and the whole output is compared with a listing computed from the ids that the
// namespace reported. The fixed paths are touched after enter_private_root has succeeded.
const std::string kCamdiag = std::string(STAGE_BIN) + "/camdiag";
constexpr char kDb[] = "/camcore/ipc_db";
constexpr char kMarker[] = "/home/usage232";
constexpr char kTarget[] = "/home/target";
// A user without root's rights, so that the database's mode bits count; root could write even to a
// 0444 file.
constexpr uid_t kNobody = 65534;

// ---- check_rs232 ----

enum marker_kind { NO_MARKER, MARKER_FILE, MARKER_DANGLING_LINK, MARKER_LINK, MARKER_DIR };
enum db_kind {
    DB_ROWS,
    DB_DAMAGED,   // rows, and index pages no longer referenced: the check lists them
    DB_TRUNCATED, // rows, then the file cut short: the check fails
    DB_MISSING,
    DB_TEXT,
    DB_EMPTY,
    DB_NO_TABLE,
    DB_NO_MODE_COLUMN,
    DB_DIR
};
// ABSENT looks at the end state alone, so it serves for a marker that was removed and for one that
// never was. UNCHANGED compares with the earlier snapshot, and CREATED asks for an empty regular
// file without permission bits.
enum outcome { ABSENT, CREATED, UNCHANGED };

// Both strings are pasted into the INSERT as they stand, so the quotes matter: "1" stores a
// number, "'257'" a text and "NULL" no value.
struct row {
    const char *type; // SQL literals
    const char *mode;
};

// The defaults describe a sound database, no marker before, a marker created, status 0 and no
// output; a row names what differs. Designated initializers have to follow the order of these
// fields.
struct rs_case {
    const char *what;
    std::vector<row> rows = {};
    db_kind db = DB_ROWS;
    marker_kind marker = NO_MARKER;
    outcome after = CREATED;
    int status = 0;
    std::string out = {};
    bool read_only_fs = false;
    bool locked = false;
    bool as_nobody = false;
    mode_t db_mode = 0644;
};

const std::string kNoTable = "sqlite3_get_table:1, no such table: serial_config_table\n";

// The mode is judged by its low 8 bits: 257 is 256 + 1 and -255 is -256 + 1, so both count as 1.
// 4294967297 is 2^32 + 1 and would also give 1 if it wrapped, so the created marker shows that it
// saturates instead. Status 255 goes with a marker left as it was, whereas a failed query still
// ends with status 0 and a marker.
const rs_case kCases[] = {
    {.what = "mode 1 removes the marker",
     .rows = {{"1", "1"}},
     .marker = MARKER_FILE,
     .after = ABSENT},
    {.what = "mode 1 without a marker", .rows = {{"1", "1"}}, .after = ABSENT},
    {.what = "mode 0 creates it", .rows = {{"1", "0"}}},
    {.what = "mode 2 creates it", .rows = {{"1", "2"}}},
    {.what = "empty mode text is 0", .rows = {{"1", "''"}}},
    {.what = "257 is 1 in the low 8 bits",
     .rows = {{"1", "'257'"}},
     .marker = MARKER_FILE,
     .after = ABSENT},
    {.what = "-255 is 1 in the low 8 bits",
     .rows = {{"1", "-255"}},
     .marker = MARKER_FILE,
     .after = ABSENT},
    {.what = "leading blank", .rows = {{"1", "' 1'"}}, .marker = MARKER_FILE, .after = ABSENT},
    {.what = "trailing text", .rows = {{"1", "'1abc'"}}, .marker = MARKER_FILE, .after = ABSENT},
    // Read as a 32-bit number: the limit 2147483647, whose low byte is 255.
    {.what = "beyond 32 bits saturates", .rows = {{"1", "'4294967297'"}}},
    {.what = "no row of type 1", .rows = {{"2", "1"}}},
    {.what = "no rows at all", .rows = {}},
    {.what = "the later row decides: 1 then 0", .rows = {{"1", "1"}, {"1", "0"}}},
    {.what = "the later row decides: 0 then 1",
     .rows = {{"1", "0"}, {"1", "1"}},
     .marker = MARKER_FILE,
     .after = ABSENT},
    {.what = "NULL keeps the earlier mode",
     .rows = {{"1", "1"}, {"1", "NULL"}},
     .marker = MARKER_FILE,
     .after = ABSENT},
    {.what = "NULL alone is no mode", .rows = {{"1", "NULL"}}},
    {.what = "other types do not count", .rows = {{"1", "0"}, {"2", "1"}, {"3", "1"}}},
    {.what = "existing marker is left as it is",
     .rows = {{"1", "0"}},
     .marker = MARKER_FILE,
     .after = UNCHANGED},
    {.what = "dangling link is not followed",
     .rows = {{"1", "0"}},
     .marker = MARKER_DANGLING_LINK,
     .after = UNCHANGED},
    {.what = "link to a file is not followed",
     .rows = {{"1", "0"}},
     .marker = MARKER_LINK,
     .after = UNCHANGED},
    {.what = "mode 1 removes the link, not its target",
     .rows = {{"1", "1"}},
     .marker = MARKER_LINK,
     .after = ABSENT},
    {.what = "a directory is left alone (mode 0)",
     .rows = {{"1", "0"}},
     .marker = MARKER_DIR,
     .after = UNCHANGED},
    {.what = "a directory is left alone (mode 1)",
     .rows = {{"1", "1"}},
     .marker = MARKER_DIR,
     .after = UNCHANGED},
    {.what = "query fails: marker made", .db = DB_NO_TABLE, .out = kNoTable},
    {.what = "no mode column", .rows = {{"1", "1"}}, .db = DB_NO_MODE_COLUMN},
    {.what = "empty database file", .db = DB_EMPTY, .out = kNoTable},
    {.what = "database missing",
     .db = DB_MISSING,
     .marker = MARKER_FILE,
     .after = UNCHANGED,
     .status = 255},
    {.what = "database missing, no marker", .db = DB_MISSING, .after = ABSENT, .status = 255},
    {.what = "not a database",
     .db = DB_TEXT,
     .marker = MARKER_FILE,
     .after = UNCHANGED,
     .status = 255,
     .out = "PRAGMA integrity_check failed:26, file is not a database\n"},
    {.what = "integrity problems listed as rows: still read",
     .rows = {{"1", "1"}},
     .db = DB_DAMAGED,
     .marker = MARKER_FILE,
     .after = ABSENT},
    {.what = "database cut short",
     .rows = {{"1", "1"}},
     .db = DB_TRUNCATED,
     .marker = MARKER_FILE,
     .after = UNCHANGED,
     .status = 255,
     .out = "PRAGMA integrity_check failed:11, database disk image is malformed\n"},
    {.what = "a directory as database", .db = DB_DIR, .after = ABSENT, .status = 255},
    {.what = "locked by another process",
     .rows = {{"1", "0"}},
     .marker = MARKER_FILE,
     .after = UNCHANGED,
     .status = 255,
     .out = "PRAGMA integrity_check failed:5, database is locked\n",
     .locked = true},
    {.what = "read-only file system",
     .rows = {{"1", "0"}},
     .after = ABSENT,
     .status = 255,
     .read_only_fs = true},
    {.what = "read-only file for the caller",
     .rows = {{"1", "1"}},
     .marker = MARKER_FILE,
     .after = UNCHANGED,
     .status = 255,
     .as_nobody = true,
     .db_mode = 0444},
    {.what = "writable file for the caller",
     .rows = {{"1", "0"}},
     .as_nobody = true,
     .db_mode = 0666},
};

// A failed ASSERT leaves just this function, and the test goes on with the case. The kinds that
// return early keep the mode they were made with; db_mode applies to the databases built through
// SQLite.
void make_db(const rs_case &c)
{
    if (c.db == DB_MISSING) return;
    if (c.db == DB_DIR) {
        ASSERT_EQ(mkdir(kDb, 0755), 0);
        return;
    }
    if (c.db == DB_TEXT) {
        put_file(kDb, std::string(1000, 'z'));
        return;
    }
    // SQLite takes a file of length zero for a valid empty database, so the case fails at the
    // query and not at the integrity check.
    if (c.db == DB_EMPTY) {
        put_file(kDb, "");
        return;
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(kDb, &db), SQLITE_OK);
    std::string sql;
    if (c.db == DB_NO_TABLE) sql = "create table other(x);";
    if (c.db == DB_NO_MODE_COLUMN)
        sql = "create table serial_config_table(serial_type integer, mode);";
    if (c.db == DB_ROWS || c.db == DB_DAMAGED || c.db == DB_TRUNCATED) {
        // The mode column has no type, so its texts stay exactly as written.
        sql = "create table serial_config_table(id integer primary key, rs232_mode, serial_type "
              "integer);";
        // The ids are assigned in insertion order, so a later entry in rows is also the one with
        // the higher id.
        for (const row &r : c.rows)
            sql +=
                std::string("insert into serial_config_table(serial_type, rs232_mode) values (") +
                r.type + ", " + r.mode + ");";
    }
    if (c.db == DB_NO_MODE_COLUMN)
        for (const row &r : c.rows)
            sql += std::string("insert into serial_config_table values (") + r.type + ", " +
                   r.mode + ");";
    // Deleting the schema row by hand removes the index's entry but does not free its page.
    // integrity_check reports such a page as a result row and still succeeds, unlike the error
    // that a shortened file brings.
    if (c.db == DB_DAMAGED)
        sql += "create index i on serial_config_table(serial_type); pragma writable_schema = on;"
               "delete from sqlite_master where name = 'i';";
    // The recursive query counts from 1 to 20, and 20 blobs of 1000 bytes make the file well over
    // the 8192 bytes it is cut to below. The header then names more pages than the file has.
    if (c.db == DB_TRUNCATED)
        sql += "create table pad(x); insert into pad select randomblob(1000) from (with recursive"
               " n(i) as (select 1 union all select i + 1 from n where i < 20) select i from n);";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
    if (c.db == DB_TRUNCATED) {
        ASSERT_EQ(truncate(kDb, 8192), 0);
    }
    ASSERT_EQ(chmod(kDb, c.db_mode), 0);
}

void make_marker(marker_kind k)
{
    if (k == MARKER_FILE) {
        // Content and mode both differ from those of a newly created marker, which is empty with
        // no permission bits, so a replaced file shows.
        put_file(kMarker, "keep");
        ASSERT_EQ(chmod(kMarker, 0640), 0);
    }
    if (k == MARKER_DANGLING_LINK || k == MARKER_LINK) {
        // For the dangling kind the target stays missing; a program that created a file through
        // the link would make it appear, and the link target comparison would fail.
        ASSERT_EQ(symlink(kTarget, kMarker), 0);
    }
    if (k == MARKER_LINK) put_file(kTarget, "target");
    if (k == MARKER_DIR) {
        ASSERT_EQ(mkdir(kMarker, 0700), 0);
    }
}

struct snapshot {
    bool exists = false;
    struct stat st {
    };
    std::string content; // file text or link target
};

// lstat describes a link itself and not what it points to, so a dangling link counts as existing.
snapshot take(const char *path)
{
    snapshot s;
    s.exists = lstat(path, &s.st) == 0;
    if (!s.exists) return s;
    if (S_ISREG(s.st.st_mode)) s.content = read_file(path);
    if (S_ISLNK(s.st.st_mode)) {
        char buf[256];
        // readlink writes no terminator; its return value is the length, and a failure leaves the
        // content empty.
        ssize_t n = readlink(path, buf, sizeof buf);
        s.content.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return s;
}

// The inode tells a file that was deleted and made again from one left alone, and the modification
// time shows a rewrite with the same bytes. The access time is not compared, since take itself
// reads the file.
void expect_same(const snapshot &before, const snapshot &now, const char *what)
{
    ASSERT_EQ(now.exists, before.exists) << what;
    if (!now.exists) return;
    EXPECT_EQ(now.st.st_ino, before.st.st_ino) << what;
    EXPECT_EQ(now.st.st_mode, before.st.st_mode) << what;
    EXPECT_EQ(now.st.st_size, before.st.st_size) << what;
    EXPECT_EQ(now.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec) << what;
    EXPECT_EQ(now.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec) << what;
    EXPECT_EQ(now.content, before.content) << what;
}

TEST(CheckRs232, EndToEnd)
{
    ASSERT_EQ(enter_private_root(), "");
    // No mask to hide a wrong creation mode.
    umask(0);
    for (const rs_case &c : kCases) {
        SCOPED_TRACE(c.what);
        // New file systems for each row, so no marker, link target or database carries over from
        // the one before.
        ASSERT_EQ(mount_tmpfs("/camcore"), "");
        ASSERT_EQ(mount_tmpfs("/home"), "");
        make_db(c);
        make_marker(c.marker);
        // Done after make_db has written its file. /home stays writable, so a missing marker here
        // is the program's decision and not a failed creation.
        if (c.read_only_fs) {
            ASSERT_EQ(mount(nullptr, "/camcore", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        // Before the lock: closing any descriptor of the file drops this process's locks.
        snapshot marker_before = take(kMarker), target_before = take(kTarget),
                 db_before = take(kDb);
        sqlite3 *locker = nullptr;
        if (c.locked) {
            ASSERT_EQ(sqlite3_open(kDb, &locker), SQLITE_OK);
            // The lock belongs to this process and the program runs in another, so the program
            // meets a locked database. The inserted row is not committed and is rolled back after
            // the checks.
            ASSERT_EQ(sqlite3_exec(locker,
                                   "begin exclusive; insert into serial_config_table(serial_type, "
                                   "rs232_mode) values (1, 1);",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }

        int status;
        // err stays empty for as_nobody, where just the status and the standard output are taken
        // over, so its check below tells something for the other branch alone.
        std::string out, err;
        if (c.as_nobody) {
            child_out r = run_child(
                [] {
                    // An array and not a literal, because argv takes pointers to non-const char.
                    char name[] = "check_rs232";
                    char *argv[] = {name, nullptr};
                    exec_program(kCamdiag.c_str(), argv, environ);
                    return 127;
                },
                kNobody, 20);
            status = r.status;
            out = r.out;
        } else {
            run_options opt;
            opt.timeout_s = 20;
            run_result r = run_program(kCamdiag, {"check_rs232"}, opt);
            EXPECT_FALSE(r.timed_out);
            status = r.status;
            out = r.out;
            err = r.err;
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, "");

        snapshot marker = take(kMarker);
        if (c.after == ABSENT) {
            EXPECT_FALSE(marker.exists);
        }
        if (c.after == UNCHANGED) expect_same(marker_before, marker, "marker");
        if (c.after == CREATED) {
            ASSERT_TRUE(marker.exists);
            EXPECT_TRUE(S_ISREG(marker.st.st_mode));
            // With the mask at 0 these are the very bits that the program asked for.
            EXPECT_EQ(marker.st.st_mode & 07777, 0u);
            EXPECT_EQ(marker.st.st_size, 0);
        }
        // Nothing is ever followed or written through a link, and the database is not
        // changed by the check.
        expect_same(target_before, take(kTarget), "link target");
        // Left out while the lock is held: take would open and close the file, and that close
        // would drop the locker's locks with its transaction still open.
        if (!c.locked) expect_same(db_before, take(kDb), "database");

        if (locker) {
            sqlite3_exec(locker, "rollback;", nullptr, nullptr, nullptr);
            sqlite3_close(locker);
        }
        // A lazy unmount frees the path at once even if something still holds a file there, so the
        // next row can mount again.
        umount2("/home", MNT_DETACH);
        umount2("/camcore", MNT_DETACH);
    }
}

// ---- taskShow ----

// init started the program and waits for it; between its fork and its wait it may still be
// running when the program reads it, so for init alone either state is right.
static char init_state(const std::string &listing)
{
    const std::string head = "\n   1     0     ";
    size_t at = listing.find(head);
    if (at == std::string::npos || at + head.size() >= listing.size()) return 'S';
    return listing[at + head.size()] == 'R' ? 'R' : 'S';
}

// The installed taskShow, run by the init of a PID namespace holding `procs`: its output, then
// "<status N>" and its error output.
pidns_result task_show_among(const std::vector<proc_tree> &procs)
{
    return run_in_pid_namespace(procs, [] {
        run_options opt;
        opt.timeout_s = 20;
        run_result r = run_program(kCamdiag, {"taskShow"}, opt);
        // The error output comes after the status, so any error text makes the comparison fail, as
        // the expected text ends with "<status 0>".
        printf("%s<status %d>%s", r.out.c_str(), r.status, r.err.c_str());
    });
}

// The listing taskShow should print in `ns`, up to its count line: every process and thread
// (names as `shown` gives them), then the program itself, the next id, started by init, running.
std::string listing_of(const pidns_result &ns,
                       const std::function<std::string(const std::string &)> &shown)
{
    std::string want = " tid   pid   stat   name\n";
    for (const seen_proc &p : ns.procs) {
        want +=
            listing_line(p.pid, p.ppid, p.pid == 1 ? init_state(ns.output) : 'S', shown(p.name));
        for (const seen_thread &t : p.threads)
            want += listing_line(t.tid, p.ppid, 'S', shown(t.name));
    }
    return want + listing_line(ns.last_id + 1, 1, 'R', "camdiag");
}

TEST(TaskShowInstalled, ListsItselfAndEveryThread)
{
    const std::vector<proc_tree> procs = {
        {"camcore", {"t1", "t2", "t)3 (x"}, {}},
        {"camcore2", {"u1"}, {}},
    };
    pidns_result ns = task_show_among(procs);
    ASSERT_EQ(ns.error, "");
    // One for each process plus the threads outside camcore: init, camcore, camcore2, the program
    // and u1 make 5. camcore's own 3 threads are counted apart and added for the printed 8. The
    // name has to match exactly, so camcore2 is not part of them.
    int total = 1, camcore = 0; // the program itself
    for (const seen_proc &p : ns.procs) {
        ++total;
        (p.name == "camcore" ? camcore : total) += static_cast<int>(p.threads.size());
    }
    EXPECT_EQ(total, 5);
    EXPECT_EQ(camcore, 3);
    std::string want = listing_of(ns, [](const std::string &name) { return name; }) +
                       "dev_pthread total num = 8,camcore_pthread num = 3\n<status 0>";
    int emulator = 0;
    EXPECT_EQ(without_emulator_threads(ns.output, want, &emulator), want);
    // The program has such a thread too but is not in ns.procs, hence the + 1: 3 + 1 = 4 lines
    // under emulation.
    EXPECT_EQ(emulator, under_emulation() ? static_cast<int>(ns.procs.size()) + 1 : 0);
}

// A name is whatever a process chose: a line end would forge a listing line (here a fake
// task 7), an escape would drive the terminal. Control bytes show as '?', nothing else changes.
TEST(TaskShowInstalled, ControlBytesInNamesShowAsQuestionMarks)
{
    // Each pair holds the raw name and the text expected for it. The first fills all 15 characters
    // of a process name. The bytes replaced are those below 0x20 and 0x7f; the blank (0x20) and
    // '~' (0x7e) are the nearest ones that stay, as do the bytes from 0x80 up.
    struct {
        std::string name, shown;
    } const names[] = {
        {"\n   7     1  R ", "?   7     1  R "},
        {"\x1b[2J\x1b[H", "?[2J?[H"},
        {"a\tb\rc\x01\x1f", "a?b?c??"},
        {"del\x7f", "del?"},
        {" ~!", " ~!"},                                             // the printable ends stay
        {"\xb2\xe2\xca\xd4", "\xb2\xe2\xca\xd4"},                   // GBK
        {"\xc3\xa9t\xc3\xa9\x80\xff", "\xc3\xa9t\xc3\xa9\x80\xff"}, // UTF-8, high bytes
    };
    std::vector<proc_tree> procs;
    for (const auto &n : names)
        procs.push_back({n.name, {}, {}});
    // A thread's name is shown the same way.
    procs.push_back({"threads", {"t\n1", "\x1b]0;x\x07"}, {}});
    pidns_result ns = task_show_among(procs);
    ASSERT_EQ(ns.error, "");
    // Looks the expected text up instead of applying the replacement rule again, so a mistake in
    // the rule cannot hide in both places. Names outside the table, such as init's, come back as
    // they are.
    auto shown = [&](const std::string &name) {
        for (const auto &n : names)
            if (n.name == name) return n.shown;
        if (name == "t\n1") return std::string("t?1");
        if (name == "\x1b]0;x\x07") return std::string("?]0;x?");
        return name;
    };
    // init, eight processes, two threads, camdiag
    std::string want =
        listing_of(ns, shown) + "dev_pthread total num = 12,camcore_pthread num = 0\n<status 0>";
    int emulator = 0;
    EXPECT_EQ(without_emulator_threads(ns.output, want, &emulator), want);
}

} // namespace
