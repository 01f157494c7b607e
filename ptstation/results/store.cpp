// The results store's schema, its migrations, and the one transaction per board.
#include "store.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "report.h"

namespace
{

// Each version's statements, applied in order to reach it from the one before. Written for
// both engines: BIGINT and DOUBLE PRECISION are types SQLite takes with the right affinity.
const char *const VERSION_1[] = {
    "CREATE TABLE store_version (version INTEGER NOT NULL)",
    "INSERT INTO store_version (version) VALUES (0)",
    "CREATE TABLE runs (run_uid TEXT PRIMARY KEY, board_id TEXT, socket TEXT NOT NULL,"
    " station_host TEXT NOT NULL, started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL,"
    " keys TEXT NOT NULL, verdict TEXT NOT NULL, trouble TEXT NOT NULL, transcript TEXT)",
    "CREATE INDEX runs_started ON runs (started_ms)",
    "CREATE INDEX runs_board ON runs (board_id, started_ms)",
    "CREATE TABLE tests (run_uid TEXT NOT NULL REFERENCES runs (run_uid), seq INTEGER NOT NULL,"
    " key TEXT NOT NULL, class TEXT NOT NULL, name TEXT NOT NULL, verdict TEXT NOT NULL,"
    " seconds DOUBLE PRECISION NOT NULL, message TEXT NOT NULL, PRIMARY KEY (run_uid, seq))",
    nullptr,
};
// The new columns of runs may be NULL, so rows stored under version 1 stay valid as they are. The
// measurements table is created in this same step, so measurement_names can start empty: there are
// no older rows to fill it from. The foreign key on (run_uid, test_seq) sets an order for other
// code: a test's row goes in before its measurements and comes out after them.
const char *const VERSION_2[] = {
    "ALTER TABLE runs ADD COLUMN profile_name TEXT",
    "ALTER TABLE runs ADD COLUMN profile_checksum TEXT",
    "ALTER TABLE runs ADD COLUMN pt_build TEXT",
    "ALTER TABLE runs ADD COLUMN station_version TEXT",
    "CREATE TABLE measurements (run_uid TEXT NOT NULL, test_seq INTEGER NOT NULL,"
    " name TEXT NOT NULL, value DOUBLE PRECISION NOT NULL, unit TEXT NOT NULL,"
    " limit_text TEXT NOT NULL, within INTEGER NOT NULL,"
    " FOREIGN KEY (run_uid, test_seq) REFERENCES tests (run_uid, seq))",
    "CREATE INDEX measurements_run ON measurements (run_uid)",
    // What the report reads of a whole store without reading every row.
    "CREATE INDEX measurements_value ON measurements (name, value)",
    "CREATE INDEX tests_name ON tests (name, verdict, seq)",
    "CREATE INDEX tests_verdict ON tests (verdict, name, message)",
    // Each measurement's unit and latest limit, so that a report need not look through its rows.
    "CREATE TABLE measurement_names (name TEXT PRIMARY KEY, unit TEXT NOT NULL,"
    " limit_text TEXT NOT NULL)",
    nullptr,
};
// The report counts from the indexes alone only where the visibility map says a page holds no
// row too new to see; autovacuum's default leaves up to a fifth of an insert-only table out of
// it, which made the report of a store in use about twice as slow. So these tables are vacuumed
// after every thousand new rows. SQLite has no such map: nothing to do there.
const char *const VERSION_3[] = {nullptr};
// This syntax belongs to PostgreSQL, so it is kept apart from the shared lists. A SQLite store
// still passes through the empty VERSION_3, and a version number means the same schema on both
// engines.
const char *const VERSION_3_POSTGRES[] = {
    "ALTER TABLE runs SET (autovacuum_vacuum_insert_scale_factor = 0)",
    "ALTER TABLE tests SET (autovacuum_vacuum_insert_scale_factor = 0)",
    "ALTER TABLE measurements SET (autovacuum_vacuum_insert_scale_factor = 0)",
    nullptr,
};
// A list with nothing but its end mark: the loop in prepare_store runs zero times over it and
// needs no test for a missing list.
const char *const NONE[] = {nullptr};
// The list at index v takes a store from version v to v + 1, so STEPS[1] is VERSION_2. A store
// past a version does not run that version's list again: a schema change belongs in a new list at
// the end, together with a higher STORE_VERSION, and not in a list that stores have already been
// through.
const char *const *const STEPS[] = {VERSION_1, VERSION_2, VERSION_3};
const char *const *const POSTGRES_STEPS[] = {NONE, NONE, VERSION_3_POSTGRES};
// prepare_store indexes both arrays up to STORE_VERSION - 1, so an array left one entry short
// would be read past its end.
static_assert(sizeof STEPS / sizeof STEPS[0] == STORE_VERSION, "one list of steps per version");
static_assert(sizeof POSTGRES_STEPS / sizeof POSTGRES_STEPS[0] == STORE_VERSION,
              "one list of PostgreSQL's own steps per version");

std::string text_of(long long v)
{
    return std::to_string(v);
}

// Seventeen significant digits are enough for a double to come back from text unchanged: 0.1 is
// written as 0.10000000000000001 and reads back as the same value. This matters for spooled runs,
// which go through text twice.
std::string text_of(double v)
{
    // The longest ordinary output has 24 characters: a sign, 17 digits, a point and an exponent
    // such as e-308.
    char b[40];
    snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Stores an empty string as NULL. read_spooled turns NULL back into an empty string, so a run that
// passes through the spool reaches the server with the same columns NULL.
sql_value opt_text(const std::string &s)
{
    if (s.empty()) return sql_null();
    return {s};
}

// The result of ROLLBACK is dropped on purpose: after a failed BEGIN there may be no transaction
// to end, and the error worth reporting is the first one. That text is already a copy in `why`, so
// the ROLLBACK cannot overwrite it.
std::string rollback(sql_db *db, const std::string &why)
{
    db->run("ROLLBACK");
    return why;
}

// Milliseconds since the epoch, the unit of started_ms and ended_ms. For example, 12 s and
// 345678901 ns give 12345.
long long wall_ms()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

// Returns 0 for a database without tables, the version from 1 up for a results store, and -1 with
// *why set for everything else. It changes nothing, so prepare_store can call it both outside and
// inside its transaction.
int store_version(sql_db *db, std::string *why)
{
    // On PostgreSQL the count is limited to the current schema, which is where the unqualified
    // CREATE TABLE statements put their tables. Each choice here is between two literals, as the
    // cache of prepared statements, keyed by address, requires.
    const char *count_sql = db->postgres()
                                ? "SELECT count(*) FROM information_schema.tables"
                                  " WHERE table_schema = current_schema()"
                                : "SELECT count(*) FROM sqlite_master WHERE type = 'table'";
    const char *has_sql = db->postgres()
                              ? "SELECT count(*) FROM information_schema.tables"
                                " WHERE table_schema = current_schema() AND table_name = ?"
                              : "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                " AND name = ?";
    // The value -1 means that no number was read. `take` makes a row callback that writes the
    // first column into the given variable, with a NULL also becoming -1.
    long tables = -1, has = -1;
    auto take = [](long *into) {
        return [into](const char *const *c, int) { *into = c[0] ? atol(c[0]) : -1; };
    };
    *why = db->run(count_sql, {}, take(&tables));
    if (why->empty()) *why = db->run(has_sql, {{"store_version"}}, take(&has));
    if (!why->empty()) return -1;
    // Without a store_version table there are two cases: an empty database is a new store to be
    // built, while one that has other tables belongs to something else and must not get this
    // schema added to it.
    if (has == 0) {
        if (tables == 0) return 0;
        *why = "it holds tables but no store_version: not a results store";
        return -1;
    }
    // A table without a row leaves -1 here. A stored 0 is refused too: VERSION_1 inserts it, but
    // the same transaction raises it to 1 before it commits, so a finished store does not show it.
    long version = -1;
    *why = db->run("SELECT version FROM store_version", {}, take(&version));
    if (why->empty() && version < 1) *why = "its store_version table holds no version";
    return why->empty() ? static_cast<int>(version) : -1;
}

// Brings a store to STORE_VERSION, building it from nothing if needed, and returns an empty string
// or the reason it failed. All steps run in one transaction, so a failure on the way to version 3
// also undoes versions 1 and 2 when they were made in the same call.
std::string prepare_store(sql_db *db, const std::string &name)
{
    // A store already of this version is taken without a write lock: stations starting while
    // others write do not queue for it.
    std::string why;
    // An error from this first look is not reported here: the same question is asked again under
    // the lock, and that answer counts.
    int found = store_version(db, &why);
    if (found == STORE_VERSION) return "";
    why = db->begin();
    // Stations starting together on one server: one makes the schema, the others wait for it.
    if (why.empty() && db->postgres()) why = db->run("SELECT pg_advisory_xact_lock(7001023)");
    if (!why.empty()) return rollback(db, name + ": " + why);
    // The version is read again because another station may have migrated the store while this one
    // waited for the lock. In that case the loop below has nothing to do and the COMMIT ends an
    // empty transaction.
    int version = store_version(db, &why);
    if (version < 0) return rollback(db, name + ": " + why);
    // The loop would simply not run for a newer store, and without this test the station would go
    // on to write into a schema it does not know.
    if (version > STORE_VERSION)
        return rollback(db, name + " is a store of version " + std::to_string(version) +
                                ", newer than this station's " + std::to_string(STORE_VERSION) +
                                ": left as it is");
    // With STORE_VERSION at 3, a store of version 1 starts at v = 1: VERSION_2 runs and 2 is
    // recorded. Then v = 2 runs the empty VERSION_3, followed on PostgreSQL by VERSION_3_POSTGRES,
    // and 3 is recorded.
    for (int v = version; v < STORE_VERSION; ++v) {
        // The shared list goes first, so that the engine's own statements can alter tables made in
        // the same version.
        for (const char *const *steps : {STEPS[v], db->postgres() ? POSTGRES_STEPS[v] : NONE})
            for (const char *const *sql = steps; *sql != nullptr; ++sql) {
                why = db->run(*sql);
                if (!why.empty())
                    return rollback(db, name + ": migrating to version " + std::to_string(v + 1) +
                                            ": " + why);
            }
        // An UPDATE is enough even for a new store, because VERSION_1 has just inserted the row.
        why = db->run("UPDATE store_version SET version = ?", {{std::to_string(v + 1)}});
        if (!why.empty()) return rollback(db, name + ": " + why);
    }
    // A failed COMMIT can leave the transaction open in SQLite, hence the rollback here as well.
    why = db->run("COMMIT");
    return why.empty() ? "" : rollback(db, name + ": " + why);
}

// Writes the run, its tests and their measurements inside a transaction that the caller has begun.
// On an error the rows written so far remain until the caller rolls back. An empty return with
// *inserted false means that the store already had a run with this uid and was left unchanged.
std::string insert_run(sql_db *db, const stored_run &r, bool *inserted)
{
    *inserted = false;
    bool fresh = false;
    // RETURNING gives a row when the run was inserted and none when the uid was already there, so
    // the row callback being called at all is the answer. The values must stay in the order of the
    // column list.
    std::string why = db->run(
        "INSERT INTO runs (run_uid, board_id, socket, station_host, started_ms, ended_ms, keys,"
        " verdict, trouble, transcript, profile_name, profile_checksum, pt_build,"
        " station_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT (run_uid) DO NOTHING RETURNING run_uid",
        {{r.uid},
         r.has_board ? sql_value{r.board_id} : sql_null(),
         {r.socket},
         {r.host},
         {text_of(r.started_ms)},
         {text_of(r.ended_ms)},
         {r.keys},
         {r.verdict},
         {r.trouble},
         opt_text(r.transcript),
         opt_text(r.profile_name),
         opt_text(r.profile_checksum),
         opt_text(r.pt_build),
         opt_text(r.station_version)},
        [&fresh](const char *const *, int) { fresh = true; });
    // A run already stored came with its tests in one transaction. Inserting them again would
    // break the primary key (run_uid, seq).
    if (!why.empty() || !fresh) return why;
    for (size_t i = 0; i < r.tests.size(); ++i) {
        const stored_test &t = r.tests[i];
        // The sequence number is the test's position, from 0 without gaps. read_spooled relies on
        // this to find a measurement's test by index.
        std::string seq = std::to_string(i);
        why = db->run("INSERT INTO tests (run_uid, seq, key, class, name, verdict, seconds,"
                      " message) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      {{r.uid},
                       {seq},
                       {t.key},
                       {t.cls},
                       {t.name},
                       {t.verdict},
                       {text_of(t.seconds)},
                       {t.message}});
        if (!why.empty()) return why;
        for (const stored_measurement &m : t.measurements) {
            why = db->run("INSERT INTO measurements (run_uid, test_seq, name, value, unit,"
                          " limit_text, within) VALUES (?, ?, ?, ?, ?, ?, ?)",
                          {{r.uid},
                           {seq},
                           {m.name},
                           {text_of(m.value)},
                           {m.unit},
                           {m.limit},
                           {m.within ? "1" : "0"}});
            // One row is kept per measurement name, and the last one written wins: a name stored
            // with limit "5" and later with "6" ends with "6".
            if (why.empty())
                why = db->run("INSERT INTO measurement_names (name, unit, limit_text)"
                              " VALUES (?, ?, ?) ON CONFLICT (name) DO UPDATE SET"
                              " unit = excluded.unit, limit_text = excluded.limit_text",
                              {{m.name}, {m.unit}, {m.limit}});
            if (!why.empty()) return why;
        }
    }
    *inserted = true;
    return "";
}

// The whole run or nothing of it.
static std::string write_run(sql_db *db, const stored_run &r)
{
    std::string why = db->begin();
    if (!why.empty()) return rollback(db, why);
    bool inserted = false;
    // `inserted` is not looked at: a run that was already there counts as success, which is what
    // lets send_spooled repeat a run without harm.
    why = insert_run(db, r, &inserted);
    if (why.empty()) why = db->run("COMMIT");
    return why.empty() ? "" : rollback(db, why);
}

// The spool is a SQLite store with the same schema, made or migrated on opening, so write_run and
// insert_run serve it unchanged. Callers must go by the returned text: *spool is also set when the
// file opened but its schema could not be prepared.
static std::string open_spool(const results_store &st, std::unique_ptr<sql_db> *spool)
{
    std::string why;
    *spool = open_sqlite(st.spool_path, false, &why);
    if (!*spool) return "--spool: " + why;
    return prepare_store(spool->get(), st.spool_path);
}

// The server, when it can be reached now; *away tells a server that is away from one that
// refuses (a login, a URL).
static std::string connect(results_store *st, bool *away)
{
    *away = false;
    std::string why;
    // A file is opened here without touching *away, which stays false: the spool is for servers.
    if (!is_postgres_url(st->source)) {
        st->db = open_sqlite(st->source, false, &why);
        return st->db ? prepare_store(st->db.get(), st->source) : why;
    }
    st->db = open_postgres(st->source, &why, away);
    if (!st->db) return why;
    why = prepare_store(st->db.get(), "the server's store");
    // The server answered but its store cannot be used, so the connection is dropped. For a
    // server, a non-null st->db therefore means that the schema is ready.
    if (!why.empty()) st->db.reset();
    return why;
}

// Deletes the rows that refer to others first, since the foreign keys would refuse the opposite
// order. It needs the caller's transaction to be all or nothing. An unknown uid deletes nothing
// and is no error.
static std::string forget_run(sql_db *db, const std::string &uid)
{
    std::string why = db->run("DELETE FROM measurements WHERE run_uid = ?", {{uid}});
    if (why.empty()) why = db->run("DELETE FROM tests WHERE run_uid = ?", {{uid}});
    if (why.empty()) why = db->run("DELETE FROM runs WHERE run_uid = ?", {{uid}});
    return why;
}

// One spooled run read back whole.
static std::string read_spooled(sql_db *spool, const std::string &uid, stored_run *r)
{
    // `r` must be freshly made, because the tests below are appended to whatever it holds.
    r->uid = uid;
    std::string why = spool->run(
        "SELECT board_id, socket, station_host, started_ms, ended_ms, keys, verdict, trouble,"
        " transcript, profile_name, profile_checksum, pt_build, station_version FROM runs"
        " WHERE run_uid = ?",
        {{uid}}, [r](const char *const *c, int) {
            // NULL becomes an empty string, so has_board is taken from the pointer itself: a run
            // without a board stays distinct from one whose board id is empty.
            auto s = [c](int i) { return std::string(c[i] ? c[i] : ""); };
            r->has_board = c[0] != nullptr;
            r->board_id = s(0);
            r->socket = s(1);
            r->host = s(2);
            r->started_ms = atoll(s(3).c_str());
            r->ended_ms = atoll(s(4).c_str());
            r->keys = s(5);
            r->verdict = s(6);
            r->trouble = s(7);
            r->transcript = s(8);
            r->profile_name = s(9);
            r->profile_checksum = s(10);
            r->pt_build = s(11);
            r->station_version = s(12);
        });
    if (!why.empty()) return why;
    why = spool->run("SELECT key, class, name, verdict, seconds, message FROM tests"
                     " WHERE run_uid = ? ORDER BY seq",
                     {{uid}}, [r](const char *const *c, int) {
                         // The values follow the order of stored_test's fields and not that of the
                         // SELECT, so the message, column 5, comes before the seconds, column 4.
                         // These columns are NOT NULL, so their pointers can be used directly.
                         stored_test t{c[0], c[1], c[2], c[3], c[5], atof(c[4]), {}};
                         r->tests.push_back(t);
                     });
    if (!why.empty()) return why;
    // The rowid keeps a test's measurements in the order they were inserted. It is a SQLite
    // column, which suits a query that runs on the spool.
    return spool->run(
        "SELECT test_seq, name, value, unit, limit_text, within FROM measurements"
        " WHERE run_uid = ? ORDER BY rowid",
        {{uid}}, [r](const char *const *c, int) {
            // This works because the tests were read in order of seq, which starts at 0. A number
            // beyond the tests read is skipped rather than used as an index.
            size_t seq = strtoul(c[0], nullptr, 10);
            if (seq >= r->tests.size()) return;
            r->tests[seq].measurements.push_back({c[1], c[3], c[4], atof(c[2]), atoi(c[5]) != 0});
        });
}

// The runs of an open spool sent to the store, each removed from the spool once the store
// has it.
static std::string send_spooled(results_store *st, sql_db *spool, int *sent)
{
    *sent = 0;
    std::string why;
    bool away = false;
    // An existing connection is reused, and otherwise one attempt is made. An error here leaves
    // the spool untouched.
    if (!st->db) why = connect(st, &away);
    if (!st->db) return "the results server: " + why;
    std::vector<std::string> uids;
    // The uids are collected before anything is deleted, so this SELECT has ended when the loop
    // starts its own transactions on the same connection. The oldest runs go first.
    why = spool->run("SELECT run_uid FROM runs ORDER BY started_ms", {},
                     [&uids](const char *const *c, int) { uids.push_back(c[0]); });
    if (!why.empty()) return st->spool_path + ": " + why;
    for (const std::string &uid : uids) {
        stored_run r;
        why = read_spooled(spool, uid, &r);
        if (!why.empty()) return st->spool_path + ": " + why;
        // The server has it (sent now, or by a sync that ended before the spool forgot it)
        // before the spool lets it go: a run is never lost and never there twice.
        why = write_run(st->db.get(), r);
        // The first failure ends the sending. This run and those after it stay in the spool for
        // another attempt, and *sent still tells how many went before.
        if (!why.empty()) return "the results server: " + why;
        why = spool->begin();
        if (why.empty()) why = forget_run(spool, uid);
        if (why.empty()) why = spool->run("COMMIT");
        if (!why.empty()) return rollback(spool, st->spool_path + ": " + why);
        // Counts runs that have left the spool, including those the server turned out to have
        // already.
        ++*sent;
    }
    return "";
}

// Returns text for settings or stores that the station cannot work with. A server that is away, or
// a spool that could not be sent, gives a warning on stderr and an empty return, so st->db may
// still be null after success.
std::string open_results(const char *source, const char *spool, results_store *st)
{
    st->source = source ? source : "";
    st->spool_path = spool ? spool : "";
    if (!st->in_use()) {
        if (!st->spool_path.empty()) return "--spool is for a server's store: give --results too";
        return "";
    }
    bool server = is_postgres_url(st->source);
    if (server && st->spool_path.empty())
        return "--results " + one_line(st->source) +
               " needs --spool FILE, where runs wait while the server is away";
    if (!server && !st->spool_path.empty())
        return "--spool is for a server's store, not the file " + one_line(st->source);
    bool away = false;
    std::string why = connect(st, &away);
    // One failure is let through: a server that did not answer. A file that cannot be used, or a
    // server that refuses, ends the start here.
    if (!why.empty() && !(server && away)) return "--results: " + one_line(why);
    if (!server) return "";
    // The spool must be usable whether the server answers or not: it is the fallback.
    std::unique_ptr<sql_db> spooled;
    std::string spool_why = open_spool(*st, &spooled);
    if (!spool_why.empty()) return one_line(spool_why);
    if (away) {
        fprintf(stderr, "ptstation: the results server is away (%s): runs go to %s\n",
                one_line(why).c_str(), one_line(st->spool_path).c_str());
        return "";
    }
    int sent = 0;
    // Runs left over from an earlier absence are sent now. If that fails they remain in the spool,
    // and the station starts all the same.
    why = send_spooled(st, spooled.get(), &sent);
    if (!why.empty())
        fprintf(stderr, "ptstation: the spool %s not sent: %s\n", st->spool_path.c_str(),
                one_line(why).c_str());
    else if (sent > 0)
        fprintf(stderr, "ptstation: %d spooled runs sent to the results server\n", sent);
    return "";
}

// Stores one run, in the spool if the server fails. An empty return means that the run is in one
// of the two, or that no store is in use.
std::string store_run(results_store *st, const stored_run &run)
{
    if (!st->in_use()) return "";
    std::string why;
    bool away = false;
    // Without a connection each run tries again, so a server that has come back is used from the
    // next run on.
    if (!st->db) why = connect(st, &away);
    // restate_run reads these two fields to find the run again: its uid, and whether it lies in
    // the spool or in the store.
    st->last_uid = run.uid;
    st->last_spooled = false;
    if (st->db) {
        // If the server committed but its answer was lost, the run goes to the spool as well.
        // Sending it later finds the same uid on the server and adds nothing.
        why = write_run(st->db.get(), run);
        if (why.empty()) return "";
        // The server went away mid-line: this run and the next ones wait in the spool.
        st->db.reset();
    }
    // A store in a file has no spool, so its error goes straight to the caller.
    if (st->spool_path.empty()) return "the run is not in the store " + st->source + ": " + why;
    std::unique_ptr<sql_db> spool;
    std::string spool_why = open_spool(*st, &spool);
    if (spool_why.empty()) spool_why = write_run(spool.get(), run);
    if (spool_why.empty()) {
        st->last_spooled = true;
        fprintf(stderr, "ptstation: the run is spooled in %s (the server: %s)\n",
                one_line(st->spool_path).c_str(), one_line(why).c_str());
        return "";
    }
    return "the run is neither in the store (" + why + ") nor in the spool " + st->spool_path +
           " (" + spool_why + ")";
}

// Replaces the run last given to store_run by another account of it. The delete and the insert
// share one transaction, so a failure leaves the earlier record in place.
std::string restate_run(results_store *st, stored_run run)
{
    // The new record takes over the old uid; `run` is a copy, so the caller's own keeps the uid it
    // had.
    run.uid = st->last_uid;
    std::unique_ptr<sql_db> spool;
    std::string why = st->last_spooled ? open_spool(*st, &spool) : "";
    sql_db *db = st->last_spooled ? spool.get() : st->db.get();
    if (why.empty() && db == nullptr) why = "the results server is away";
    if (why.empty()) why = db->begin();
    bool inserted = false;
    // The old rows must go first: insert_run does nothing when the uid exists, and the earlier
    // verdict would remain.
    if (why.empty()) why = forget_run(db, run.uid);
    if (why.empty()) why = insert_run(db, run, &inserted);
    if (why.empty()) why = db->run("COMMIT");
    if (why.empty()) return "";
    if (db != nullptr) db->run("ROLLBACK");
    return "the stored run " + run.uid + " could not be made " + run.verdict + ": " + why;
}

// Opens the spool, making it if it is missing, and sends what it holds; an empty spool gives *sent
// = 0 and no error. st must already name the server and the spool file.
std::string sync_spool(results_store *st, int *sent)
{
    *sent = 0;
    std::unique_ptr<sql_db> spool;
    std::string why = open_spool(*st, &spool);
    if (!why.empty()) return why;
    return send_spooled(st, spool.get(), sent);
}

std::string new_run_uid()
{
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        // getrandom may be interrupted or return fewer bytes than asked, so the loop continues
        // from what it has.
        ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bits) {
        // The high half of the byte comes first: 0xa7 becomes "a7", and 16 bytes make 32
        // characters.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A test still pending when the run is recorded has no result and is stored as an error. The final
// return covers a value outside the enumeration.
static const char *verdict_of(outcome o)
{
    switch (o) {
    case outcome::pass: return "pass";
    case outcome::fail: return "fail";
    case outcome::skipped: return "skipped";
    case outcome::pending:
    case outcome::error: return "error";
    }
    return "error";
}

// Makes the record of a session under a new uid. The end time is the moment of this call, so it
// belongs after the last test.
stored_run run_of(const session &s)
{
    stored_run r;
    r.uid = new_run_uid();
    r.has_board = s.opt.board_id != nullptr;
    r.board_id = record_id(s.opt.board_id);
    r.socket = socket_name(s);
    r.host = one_line(host_name());
    r.keys = s.opt.keys;
    r.station_version = STATION_VERSION;
    r.profile_name = one_line(s.opt.profile.path);
    r.profile_checksum = s.opt.profile.sha256;
    r.pt_build = one_line(s.pt_build);
    static const char *const verdicts[] = {"pass", "fail", "error"};
    // The status is used as an index, so session_status must return 0, 1 or 2 in the order of this
    // table.
    r.verdict = verdicts[session_status(s)];
    r.trouble = one_line(station_trouble(s));
    if (s.opt.log != nullptr) {
        // realpath allocates its result and gives null when the path cannot be resolved; the name
        // is then kept as it was given, and free accepts the null.
        char *full = realpath(s.opt.log, nullptr);
        r.transcript = one_line(full ? full : s.opt.log);
        free(full);
    }
    r.started_ms = s.wall_start_ms;
    r.ended_ms = wall_ms();
    for (const test_record &t : s.tests) {
        const part_state &p = t.part;
        stored_test st;
        st.key = std::string(1, t.key);
        st.cls = class_name(s, t);
        st.name = test_name(t);
        st.verdict = verdict_of(p.result);
        // A test without a later end time is stored with 0 seconds rather than a negative
        // duration; 10 to 12.5 gives 2.5.
        st.seconds = p.t_end > p.t_start ? p.t_end - p.t_start : 0;
        st.message = one_line(p.message);
        for (const measurement &m : t.measurements)
            st.measurements.push_back(
                {one_line(m.name), one_line(m.unit), one_line(m.limit), m.value, m.within});
        // The order of appending matters: insert_run uses the position as the test's sequence
        // number.
        r.tests.push_back(st);
    }
    return r;
}
