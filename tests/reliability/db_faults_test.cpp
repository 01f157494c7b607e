// check_rs232 of the installed camdiag on a configuration database that is damaged, cut
// short, locked by another process, read-only, replaced by something else, or removed between
// the check and the open. Every run must end as the serial mode check says (status 0 or
// 255, only the database layer's lines), never hang, never create /camcore/ipc_db, and
// leave the marker file alone whenever it ends with 255. All inside a private root.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "root.h"
#include "run.h"
#include "trace.h"

namespace
{

const std::string kCamdiag = std::string(STAGE_BIN) + "/camdiag";
constexpr char kDb[] = "/camcore/ipc_db";
constexpr char kJournal[] = "/camcore/ipc_db-journal";
constexpr char kMarker[] = "/home/usage232";
constexpr int kPageSize = 1024;

void sql(sqlite3 *db, const std::string &text)
{
    char *err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << text << ": " << (err ? err : "");
}

// Many pages: the table's rows with padding and an index, so that damage can hit table
// leaves, interior pages, the index and the schema. The one type-1 row has mode 1.
void make_database(const char *path = kDb)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path, &db), SQLITE_OK);
    sql(db,
        "pragma page_size = " + std::to_string(kPageSize) +
            ";"
            "create table serial_config_table(id integer primary key, serial_type integer,"
            " rs232_mode, pad);"
            "create index by_type on serial_config_table(serial_type);"
            "create table db_version(version);"
            "insert into db_version values (3);"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300)"
            " insert into serial_config_table(serial_type, rs232_mode, pad)"
            " select 2 + i % 5, 0, printf('%040d', i) from n;"
            "insert into serial_config_table(serial_type, rs232_mode, pad) values (1, 1, 'x');");
    sqlite3_close(db);
}

int page_count()
{
    struct stat st;
    return stat(kDb, &st) == 0 ? static_cast<int>(st.st_size / kPageSize) : 0;
}

void make_marker()
{
    int fd = open(kMarker, O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
}

struct snapshot {
    bool exists = false;
    mode_t type = 0;
    ino_t ino = 0;
    std::string content;
};

snapshot take(const char *path)
{
    snapshot s;
    struct stat st;
    s.exists = lstat(path, &st) == 0;
    if (!s.exists) return s;
    s.type = st.st_mode & S_IFMT;
    s.ino = st.st_ino;
    if (S_ISREG(st.st_mode)) s.content = read_file(path);
    return s;
}

bool same(const snapshot &a, const snapshot &b)
{
    return a.exists == b.exists && a.type == b.type && a.ino == b.ino && a.content == b.content;
}

// The lines the database layer may print on the way; nothing else is allowed.
bool allowed_line(const std::string &line)
{
    static const std::regex kLines(
        "PRAGMA integrity_check failed:[0-9]+, .*|sqlite3_get_table:[0-9]+, .*|"
        "PRAGMA (synchronous: |cache_size:|temp_store:|journal_mode:)[0-9]+, .*|"
        "Close database failure, waiting for 500ms to try again");
    return std::regex_match(line, kLines);
}

struct observed {
    run_result run;
    snapshot db, marker;
};

enum leeway : unsigned {
    STRICT = 0,
    OTHERS_WRITE = 1, // another process writes meanwhile: its journals come and go
    PATH_SWAPPED = 2, // the test itself changes the database path during the run
};

// Runs check_rs232 and checks what must hold on every path; returns what it saw.
observed run_check(const std::function<run_result()> &runner = nullptr, unsigned allow = STRICT)
{
    observed o;
    snapshot db_before = take(kDb), marker_before = take(kMarker);
    snapshot journal_before = take(kJournal);
    if (runner) {
        o.run = runner();
    } else {
        run_options opt;
        opt.timeout_s = 20;
        o.run = run_program(kCamdiag, {"check_rs232"}, opt);
    }
    o.db = take(kDb);
    o.marker = take(kMarker);
    const run_result &r = o.run;
    EXPECT_FALSE(r.timed_out) << "check_rs232 hung";
    EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
    EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status;
    EXPECT_EQ(r.err, "");
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "unterminated line: " << r.out.substr(at);
        if (end == std::string::npos) break;
        std::string line = r.out.substr(at, end - at);
        EXPECT_TRUE(allowed_line(line)) << "unexpected line: " << line;
        at = end + 1;
    }
    if (r.status == 255) {
        EXPECT_TRUE(same(marker_before, o.marker)) << "marker changed";
    }
    // Whatever stood at the database path stays what it was; nothing is made there.
    if (!(allow & PATH_SWAPPED)) {
        EXPECT_EQ(o.db.exists, db_before.exists);
        EXPECT_EQ(o.db.type, db_before.type);
    }
    if (!journal_before.exists && !(allow & OTHERS_WRITE)) {
        EXPECT_FALSE(take(kJournal).exists) << "journal left behind";
    }
    return o;
}

class DbFaults : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(enter_private_root(), "");
        ASSERT_EQ(fresh_program_dirs(), "");
        umask(0);
    }
    void TearDown() override { drop_program_dirs(); }
};

// ---- damaged pages ----

struct damage {
    const char *title;
    // Changes one page in place: `page` holds its bytes, `first` says if it is page 1
    // (whose b-tree header follows the 100-byte file header).
    void (*apply)(std::string &page, bool first);
};

unsigned pseudo_random(unsigned &state)
{
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

const damage kDamages[] = {
    {"zeros", [](std::string &p, bool) { p.assign(p.size(), '\0'); }},
    {"ones", [](std::string &p, bool) { p.assign(p.size(), '\xff'); }},
    {"noise",
     [](std::string &p, bool) {
         unsigned s = 12345;
         for (char &c : p)
             c = static_cast<char>(pseudo_random(s));
     }},
    {"page type", [](std::string &p, bool first) { p[first ? 100 : 0] = static_cast<char>(0x42); }},
    {"cell count and pointers",
     [](std::string &p, bool first) {
         size_t h = first ? 100 : 0;
         for (size_t i = h + 3; i < h + 12 && i < p.size(); ++i)
             p[i] = static_cast<char>(0xfe);
     }},
    {"second half",
     [](std::string &p, bool) {
         unsigned s = 777;
         for (size_t i = p.size() / 2; i < p.size(); ++i)
             p[i] = static_cast<char>(pseudo_random(s));
     }},
};

class DamagedPage : public DbFaults, public testing::WithParamInterface<size_t>
{
};

TEST_P(DamagedPage, EveryPageInTurnEndsSoundly)
{
    const damage &d = kDamages[GetParam()];
    ASSERT_NO_FATAL_FAILURE(make_database());
    std::string sound = read_file(kDb);
    int pages = page_count();
    ASSERT_GE(pages, 10);
    int failed_checks = 0;
    for (int p = 0; p < pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1) + " of " + std::to_string(pages));
        std::string bytes = sound;
        std::string page = bytes.substr(static_cast<size_t>(p) * kPageSize, kPageSize);
        d.apply(page, p == 0);
        bytes.replace(static_cast<size_t>(p) * kPageSize, kPageSize, page);
        unlink(kMarker);
        ASSERT_NO_FATAL_FAILURE(make_marker());
        int fd = open(kDb, O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        observed o = run_check();
        // The check reads; it never writes the damaged file back.
        EXPECT_TRUE(o.db.content == bytes) << "database changed";
        failed_checks += o.run.status == 255;
    }
    // Most damage is found by the integrity statement; its absence would mean no damage.
    EXPECT_GT(failed_checks, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedPage, testing::Range<size_t>(0, std::size(kDamages)),
                         [](const testing::TestParamInfo<size_t> &i) {
                             std::string n = kDamages[i.param].title;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// ---- cut short ----

TEST_F(DbFaults, CutShortAtEveryPageBoundaryAndBetween)
{
    ASSERT_NO_FATAL_FAILURE(make_database());
    std::string sound = read_file(kDb);
    std::vector<size_t> sizes = {0, 1, 16, 99, 100, 101, 512, 1023};
    for (size_t p = 1; p * kPageSize < sound.size(); ++p) {
        sizes.push_back(p * kPageSize);
        sizes.push_back(p * kPageSize + kPageSize / 2);
    }
    sizes.push_back(sound.size() - 1);
    for (size_t size : sizes) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(sound.size()));
        unlink(kMarker);
        ASSERT_NO_FATAL_FAILURE(make_marker());
        int fd = open(kDb, O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, sound.data(), size), static_cast<ssize_t>(size));
        close(fd);
        observed o = run_check();
        EXPECT_EQ(o.db.content.size(), size) << "database changed";
    }
}

// ---- another process holds a lock ----

// A process of its own that opens the database, runs `setup` and keeps what it holds until
// the object goes away (or kill() ends it as if it had crashed).
class lock_holder
{
  public:
    explicit lock_holder(const std::string &setup)
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            sqlite3 *db = nullptr;
            char ok =
                sqlite3_open(kDb, &db) == SQLITE_OK &&
                        sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
                    ? 'y'
                    : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0); // the locks go with the process
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        char c = 'n';
        ok_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~lock_holder() { release(); }
    bool ok() const { return ok_; }
    void release()
    {
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill_it()
    {
        if (pid_ > 0) kill(pid_, SIGKILL);
        release();
    }

  private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool ok_ = false;
};

struct lock_case {
    const char *title;
    const char *setup;
    int status;      // 0: the committed rows are read; 255: the open fails
    const char *out; // exact output
};

const lock_case kLocks[] = {
    {"a reader's shared lock", "begin; select count(*) from serial_config_table;", 0, ""},
    {"a write transaction with its changes still in memory",
     "begin immediate; update serial_config_table set rs232_mode = 0 where serial_type = 1;", 0,
     ""},
    {"an exclusive write transaction", "begin exclusive;", 255,
     "PRAGMA integrity_check failed:5, database is locked\n"},
    {"a write transaction whose changes went to the file",
     "pragma cache_size = 2; begin; update serial_config_table set rs232_mode = 0, pad = "
     "printf('%0200d', id);",
     255, "PRAGMA integrity_check failed:5, database is locked\n"},
};

TEST_F(DbFaults, LockedByAnotherProcess)
{
    for (const lock_case &c : kLocks) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(fresh_program_dirs(), "");
        ASSERT_NO_FATAL_FAILURE(make_database());
        ASSERT_NO_FATAL_FAILURE(make_marker());
        lock_holder holder(c.setup);
        ASSERT_TRUE(holder.ok());
        observed o = run_check();
        EXPECT_EQ(o.run.status, c.status);
        EXPECT_EQ(o.run.out, c.out);
        // Read through the lock: the committed mode 1 removes the marker.
        if (c.status == 0) {
            EXPECT_FALSE(o.marker.exists);
        }
        holder.release();
        drop_program_dirs();
    }
}

TEST_F(DbFaults, WriterCommittingAllTheTime)
{
    ASSERT_NO_FATAL_FAILURE(make_database());
    pid_t writer = fork();
    if (writer == 0) {
        sqlite3 *db = nullptr;
        if (sqlite3_open(kDb, &db) != SQLITE_OK) _exit(1);
        for (;;)
            sqlite3_exec(db, "update db_version set version = version + 1;", nullptr, nullptr,
                         nullptr);
    }
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        run_check(nullptr, OTHERS_WRITE);
        if (HasFailure()) break;
    }
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// A writer that died in the middle of a transaction leaves a hot journal: the next reader
// rolls it back and sees the last committed rows.
TEST_F(DbFaults, HotJournalOfAWriterThatDied)
{
    ASSERT_NO_FATAL_FAILURE(make_database());
    ASSERT_NO_FATAL_FAILURE(make_marker());
    lock_holder writer("pragma cache_size = 2; begin; update serial_config_table set rs232_mode "
                       "= 0, pad = printf('%0200d', id);");
    ASSERT_TRUE(writer.ok());
    writer.kill_it();
    ASSERT_TRUE(take(kJournal).exists);
    observed o = run_check();
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.out, "");
    EXPECT_FALSE(o.marker.exists) << "the uncommitted mode 0 was read";
}

// ---- read-only file systems ----

TEST_F(DbFaults, DatabaseOnAReadOnlyFileSystem)
{
    ASSERT_NO_FATAL_FAILURE(make_database());
    ASSERT_NO_FATAL_FAILURE(make_marker());
    ASSERT_EQ(mount(nullptr, "/camcore", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    observed o = run_check();
    EXPECT_EQ(o.run.status, 255);
    EXPECT_EQ(o.run.out, "");
}

TEST_F(DbFaults, MarkerOnAReadOnlyFileSystem)
{
    ASSERT_NO_FATAL_FAILURE(make_database());
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(kDb, &db), SQLITE_OK);
    sql(db, "update serial_config_table set rs232_mode = 0;");
    sqlite3_close(db);
    ASSERT_EQ(mount(nullptr, "/home", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    observed o = run_check();
    // Not being able to make the marker is not reported.
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.out, "");
    EXPECT_FALSE(o.marker.exists);
}

// ---- something else at the database path ----

struct stand_in {
    const char *title;
    void (*make)();
    int status;
};

void at_db(int rc)
{
    ASSERT_EQ(rc, 0) << strerror(errno);
}

const stand_in kStandIns[] = {
    {"a directory", [] { at_db(mkdir(kDb, 0755)); }, 255},
    {"a link to a sound database",
     [] {
         make_database("/camcore/real_db");
         at_db(symlink("real_db", kDb));
     },
     0},
    {"a dangling link", [] { at_db(symlink("/camcore/gone", kDb)); }, 255},
    {"a link to a directory",
     [] {
         at_db(mkdir("/camcore/dir", 0755));
         at_db(symlink("dir", kDb));
     },
     255},
    {"a link to itself", [] { at_db(symlink("ipc_db", kDb)); }, 255},
    {"a named pipe", [] { at_db(mkfifo(kDb, 0666)); }, -1},
    {"the null device", [] { at_db(mknod(kDb, S_IFCHR | 0666, makedev(1, 3))); }, -1},
    {"the zero device", [] { at_db(mknod(kDb, S_IFCHR | 0666, makedev(1, 5))); }, -1},
};

TEST_F(DbFaults, ReplacedBySomethingElse)
{
    for (const stand_in &s : kStandIns) {
        SCOPED_TRACE(s.title);
        ASSERT_EQ(fresh_program_dirs(), "");
        ASSERT_NO_FATAL_FAILURE(s.make());
        ASSERT_NO_FATAL_FAILURE(make_marker());
        snapshot gone = take("/camcore/gone");
        observed o = run_check();
        if (s.status >= 0) {
            EXPECT_EQ(o.run.status, s.status);
        }
        if (s.status == 0) {
            EXPECT_FALSE(o.marker.exists); // mode 1 read through the link
        }
        EXPECT_FALSE(take("/camcore/gone").exists) << "a link's target was created";
        drop_program_dirs();
    }
}

// ---- changed between the access check and the open ----

struct swap_case {
    const char *title;
    void (*before)(); // what stands there at the check
    void (*swap)();   // done right after the check has passed
};

const swap_case kSwaps[] = {
    {"removed", [] { make_database(); }, [] { unlink(kDb); }},
    {"replaced by a directory", [] { make_database(); },
     [] {
         unlink(kDb);
         mkdir(kDb, 0755);
     }},
    {"replaced by a dangling link", [] { make_database(); },
     [] {
         unlink(kDb);
         symlink("/camcore/gone", kDb);
     }},
    {"the link's target removed",
     [] {
         make_database("/camcore/gone");
         symlink("/camcore/gone", kDb);
     },
     [] { unlink("/camcore/gone"); }},
};

bool is_access_call(long nr)
{
#ifdef SYS_access
    if (nr == SYS_access) return true;
#endif
    return nr == SYS_faccessat || nr == SYS_faccessat2;
}

TEST_F(DbFaults, ChangedBetweenTheCheckAndTheOpen)
{
    if (!tracing_available()) GTEST_SKIP() << "no ptrace in this environment";
    for (const swap_case &c : kSwaps) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(fresh_program_dirs(), "");
        ASSERT_NO_FATAL_FAILURE(c.before());
        ASSERT_NO_FATAL_FAILURE(make_marker());
        bool swapped = false;
        snapshot marker_before = take(kMarker);
        observed o = run_check(
            [&] {
                return run_traced(kCamdiag, {"check_rs232"}, [&](const syscall_stop &s) {
                    if (s.entry || !is_access_call(s.nr) || s.result != 0) return false;
                    c.swap();
                    swapped = true;
                    return true;
                });
            },
            PATH_SWAPPED);
        ASSERT_TRUE(swapped);
        // The database is gone by the time it is opened: as if it had been missing.
        EXPECT_EQ(o.run.status, 255);
        EXPECT_EQ(o.run.out, "");
        EXPECT_TRUE(same(marker_before, o.marker));
        EXPECT_FALSE(take("/camcore/gone").exists) << "a link's target was created";
        snapshot db = take(kDb);
        EXPECT_FALSE(db.exists && db.type == S_IFREG) << "an empty database was created";
        drop_program_dirs();
    }
}

} // namespace
