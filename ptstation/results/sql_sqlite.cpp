// The results database in one SQLite file: statements prepared once and kept, a lock held by
// another station waited for rather than failed at once.
#include <cerrno>
#include <cstring>
#include <map>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sql.h"

namespace
{

// Several sockets and a report may use one file at once: a writer waits its turn this long.
constexpr int BUSY_TIMEOUT_MS = 30000;

} // namespace

sql_db::~sql_db()
{
    for (auto &kept : statements_)
        sqlite3_finalize(kept.second);
    if (lite_ != nullptr) sqlite3_close(lite_);
    if (pg_ != nullptr) pg_close(pg_);
}

std::string sql_db::run(const char *sql, const std::vector<sql_value> &params)
{
    return run(sql, params, [](const char *const *, int) {});
}

std::string sql_db::run(const char *sql, const std::vector<sql_value> &params, const sql_row &row)
{
    if (pg_ != nullptr) return pg_query(pg_, sql, params, row);
    return lite_query(sql, params, row);
}

std::string sql_db::lite_query(const char *sql, const std::vector<sql_value> &params,
                               const sql_row &row)
{
    sqlite3_stmt *st = prepared(sql);
    if (st == nullptr) return sqlite3_errmsg(lite_);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (size_t i = 0; i < params.size(); ++i) {
        int at = static_cast<int>(i) + 1;
        int rc = params[i].null
                     ? sqlite3_bind_null(st, at)
                     : sqlite3_bind_text(st, at, params[i].text.data(),
                                         static_cast<int>(params[i].text.size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) return sqlite3_errmsg(lite_);
    }
    int n = sqlite3_column_count(st);
    std::vector<const char *> cols(static_cast<size_t>(n));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < n; ++c)
            cols[static_cast<size_t>(c)] =
                reinterpret_cast<const char *>(sqlite3_column_text(st, c));
        row(cols.data(), n);
    }
    std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(lite_);
    sqlite3_reset(st);
    return why;
}

sqlite3_stmt *sql_db::prepared(const char *sql)
{
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(lite_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        return nullptr;
    statements_[sql] = st;
    return st;
}

// Changing the journal mode needs the file alone for a moment. SQLite does not wait on its own
// when another station is doing the same, so the station waits here, as long as for any lock.
static std::string wal_mode(sqlite3 *db)
{
    for (int waited_ms = 0;; waited_ms += 10) {
        int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return "";
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || waited_ms >= BUSY_TIMEOUT_MS)
            return sqlite3_errmsg(db);
        usleep(10000);
    }
}

std::unique_ptr<sql_db> open_sqlite(const std::string &path, bool must_exist, std::string *why)
{
    // sqlite3_open makes whatever is missing: what the path is must be known first.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *why = path + " is not a regular file";
            return nullptr;
        }
    } else if (errno != ENOENT || must_exist) {
        *why = "cannot use " + path + ": " + strerror(errno);
        return nullptr;
    } else {
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            *why = "cannot make " + path + " in its folder: " + strerror(errno);
            return nullptr;
        }
    }
    sqlite3 *raw = nullptr;
    int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (must_exist ? 0 : SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        *why = "cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        sqlite3_close(raw);
        return nullptr;
    }
    sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);
    auto db = std::make_unique<sql_db>(raw);
    // A station's store is put in WAL mode (writers beside readers); a report only reads, and
    // leaves the file as it found it. Either statement tells a database from any other file.
    std::string e = must_exist ? db->run("SELECT count(*) FROM sqlite_master") : wal_mode(raw);
    if (e.empty()) e = db->run("PRAGMA foreign_keys=ON");
    if (!e.empty()) {
        *why = path + ": " + e;
        return nullptr;
    }
    return db;
}

bool is_postgres_url(const std::string &source)
{
    return source.rfind("postgresql://", 0) == 0 || source.rfind("postgres://", 0) == 0;
}
