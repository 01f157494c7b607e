// SQLite, loaded by the first call that needs it.
//
// On the camera camdiag links this in place of libsqlite3: only check_rs232 opens the
// configuration database, and binding the shared library at every start costs several times
// what a whole relayed command does. Each function keeps SQLite's own signature (sqlite3.h
// checks it) and forwards to the library. Without the library nothing can be opened:
// sqlite3_open fails after one line on standard error, and the rest report failure.
#include <cerrno> // program_invocation_short_name
#include <cstdio>
#include <dlfcn.h>
#include <sqlite3.h>

namespace
{

constexpr char kLibrary[] = "libsqlite3.so.0";

enum entry {
    OPEN,
    OPEN_V2,
    EXEC,
    FREE,
    GET_TABLE,
    FREE_TABLE,
    CLOSE,
    PREPARE_V2,
    ERRMSG,
    ERRCODE,
    FINALIZE,
    DATA_COUNT,
    BACKUP_INIT,
    BACKUP_STEP,
    BACKUP_FINISH,
    ENTRY_COUNT
};

constexpr const char *kNames[ENTRY_COUNT] = {
    "sqlite3_open",        "sqlite3_open_v2",     "sqlite3_exec",          "sqlite3_free",
    "sqlite3_get_table",   "sqlite3_free_table",  "sqlite3_close",         "sqlite3_prepare_v2",
    "sqlite3_errmsg",      "sqlite3_errcode",     "sqlite3_finalize",      "sqlite3_data_count",
    "sqlite3_backup_init", "sqlite3_backup_step", "sqlite3_backup_finish",
};

void *g_library = nullptr;
bool g_tried = false;
void *g_entries[ENTRY_COUNT] = {};

void *library()
{
    if (g_tried) return g_library;
    g_tried = true;
    g_library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!g_library) fprintf(stderr, "%s: %s\n", program_invocation_short_name, dlerror());
    return g_library;
}

// The library's function, or null (reported once) when it cannot be had.
template <typename F> F *real(entry e, F *)
{
    if (!g_entries[e] && library()) {
        g_entries[e] = dlsym(g_library, kNames[e]);
        if (!g_entries[e])
            fprintf(stderr, "%s: %s has no %s\n", program_invocation_short_name, kLibrary,
                    kNames[e]);
    }
    return reinterpret_cast<F *>(g_entries[e]);
}

} // namespace

extern "C" {

int sqlite3_open(const char *name, sqlite3 **db)
{
    if (auto f = real(OPEN, &sqlite3_open)) return f(name, db);
    *db = nullptr;
    return SQLITE_CANTOPEN;
}

int sqlite3_open_v2(const char *name, sqlite3 **db, int flags, const char *vfs)
{
    if (auto f = real(OPEN_V2, &sqlite3_open_v2)) return f(name, db, flags, vfs);
    *db = nullptr;
    return SQLITE_CANTOPEN;
}

int sqlite3_exec(sqlite3 *db, const char *sql, int (*row)(void *, int, char **, char **), void *arg,
                 char **error)
{
    if (auto f = real(EXEC, &sqlite3_exec)) return f(db, sql, row, arg, error);
    if (error) *error = nullptr;
    return SQLITE_ERROR;
}

void sqlite3_free(void *p)
{
    if (!p) return;
    if (auto f = real(FREE, &sqlite3_free)) f(p);
}

int sqlite3_get_table(sqlite3 *db, const char *sql, char ***cells, int *rows, int *columns,
                      char **error)
{
    if (auto f = real(GET_TABLE, &sqlite3_get_table))
        return f(db, sql, cells, rows, columns, error);
    *cells = nullptr;
    if (rows) *rows = 0;
    if (columns) *columns = 0;
    if (error) *error = nullptr;
    return SQLITE_ERROR;
}

void sqlite3_free_table(char **cells)
{
    if (!cells) return;
    if (auto f = real(FREE_TABLE, &sqlite3_free_table)) f(cells);
}

int sqlite3_close(sqlite3 *db)
{
    if (!db) return SQLITE_OK;
    if (auto f = real(CLOSE, &sqlite3_close)) return f(db);
    return SQLITE_MISUSE;
}

int sqlite3_prepare_v2(sqlite3 *db, const char *sql, int bytes, sqlite3_stmt **stmt,
                       const char **tail)
{
    if (auto f = real(PREPARE_V2, &sqlite3_prepare_v2)) return f(db, sql, bytes, stmt, tail);
    *stmt = nullptr;
    if (tail) *tail = nullptr;
    return SQLITE_ERROR;
}

const char *sqlite3_errmsg(sqlite3 *db)
{
    if (auto f = real(ERRMSG, &sqlite3_errmsg)) return f(db);
    return "SQLite library not available";
}

int sqlite3_errcode(sqlite3 *db)
{
    if (auto f = real(ERRCODE, &sqlite3_errcode)) return f(db);
    return SQLITE_ERROR;
}

int sqlite3_finalize(sqlite3_stmt *stmt)
{
    if (!stmt) return SQLITE_OK;
    if (auto f = real(FINALIZE, &sqlite3_finalize)) return f(stmt);
    return SQLITE_MISUSE;
}

int sqlite3_data_count(sqlite3_stmt *stmt)
{
    if (auto f = real(DATA_COUNT, &sqlite3_data_count)) return f(stmt);
    return 0;
}

sqlite3_backup *sqlite3_backup_init(sqlite3 *to, const char *to_name, sqlite3 *from,
                                    const char *from_name)
{
    if (auto f = real(BACKUP_INIT, &sqlite3_backup_init)) return f(to, to_name, from, from_name);
    return nullptr;
}

int sqlite3_backup_step(sqlite3_backup *backup, int pages)
{
    if (auto f = real(BACKUP_STEP, &sqlite3_backup_step)) return f(backup, pages);
    return SQLITE_ERROR;
}

int sqlite3_backup_finish(sqlite3_backup *backup)
{
    if (!backup) return SQLITE_OK;
    if (auto f = real(BACKUP_FINISH, &sqlite3_backup_finish)) return f(backup);
    return SQLITE_MISUSE;
}

} // extern "C"
