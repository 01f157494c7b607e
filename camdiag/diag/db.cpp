// Configuration database layer.
#include "db.h"
#include "number.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <unistd.h>

// check_rs232 fills this from db_open. db_read_version takes no connection and queries this one,
// so until it is set that call returns -1.
sqlite3 *config_db = nullptr;

namespace
{

// In microseconds, as usleep takes it: the 500 ms named in the message of db_close.
constexpr useconds_t kCloseRetryWait = 500000;

struct setting {
    const char *sql;
    const char *label; // printed before "<status>, <error text>"
};

// Applied by every open, in this order; a failed one is reported and skipped.
constexpr setting kSettings[] = {
    {"PRAGMA synchronous = OFF;", "PRAGMA synchronous: "},
    {"PRAGMA cache_size = 4096;", "PRAGMA cache_size:"},
    {"PRAGMA temp_store = 2;", "PRAGMA temp_store:"},
    {"PRAGMA journal_mode = DELETE;", "PRAGMA journal_mode:"},
};

// What the C library prints for a null text.
const char *shown(const char *s)
{
    // Passing null to %s is undefined in C, so texts that may be null go through here before
    // printf.
    return s ? s : "(null)";
}

int integrity_row(void *result, int count, char **values, char **)
{
    // Each row overwrites the result, so the last one decides. A check that yields no row leaves
    // the caller's initial -1 in place.
    const char *v = count > 0 ? values[0] : nullptr;
    if (v && strcmp(v, "ok") == 0) {
        *static_cast<int *>(result) = 0;
        return 0;
    }
    *static_cast<int *>(result) = -1;
    printf("%s\n", shown(v));
    // Zero keeps sqlite3_exec going to the next problem row; any other value would abort the
    // statement.
    return 0;
}

} // namespace

sqlite3 *db_open(const char *name)
{
    if (!name) {
        puts("the dbname is NULL!!! ");
        return nullptr;
    }
    sqlite3 *db = nullptr;
    // Without the create flag: a file removed after the caller's existence check must not
    // come back as a new empty database.
    if (sqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it has to be released;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    char *err = nullptr;
    // With no row callback the findings are discarded, so only a statement that cannot run rejects
    // the file. db_integrity_check is the one that reads the rows.
    int rc = sqlite3_exec(db, "PRAGMA integrity_check;", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        printf("PRAGMA integrity_check failed:%d, %s\n", rc, shown(err));
        sqlite3_free(err);
        db_close(db);
        return nullptr;
    }
    sqlite3_free(err);
    for (const setting &s : kSettings) {
        err = nullptr;
        rc = sqlite3_exec(db, s.sql, nullptr, nullptr, &err);
        if (rc == SQLITE_OK && !err) continue;
        printf("%s%d, %s\n", s.label, rc, shown(err));
        sqlite3_free(err);
    }
    return db;
}

// Only a return of 0 leaves a result that the caller must release with db_free_table.
int db_get_table(sqlite3 *db, const char *sql, db_table *table)
{
    if (!db || !sql || !table) return -1;
    char *err = nullptr;
    int rc = sqlite3_get_table(db, sql, &table->cells, &table->rows, &table->columns, &err);
    if (rc != SQLITE_OK) {
        printf("sqlite3_get_table:%d, %s\n", rc, shown(err));
        sqlite3_free(err);
        return rc;
    }
    sqlite3_free(err);
    return 0;
}

int db_table_rows(const db_table *table)
{
    return table ? table->rows : -1;
}

const char *db_table_value(const db_table *table, const char *column, int row)
{
    if (!table || !column || !table->cells) return nullptr;
    if (row < 0 || row >= table->rows || table->columns <= 0) return nullptr;
    for (int c = 0; c < table->columns; ++c) {
        const char *head = table->cells[c];
        if (head && strcmp(head, column) == 0)
            return table
                ->cells[(static_cast<size_t>(row) + 1) * static_cast<size_t>(table->columns) +
                        static_cast<size_t>(c)];
    }
    return nullptr;
}

void db_free_table(db_table *table)
{
    if (table) sqlite3_free_table(table->cells);
}

void db_close(sqlite3 *db)
{
    if (!db) return;
    if (sqlite3_close(db) == SQLITE_OK) return;
    puts("Close database failure, waiting for 500ms to try again");
    // Pushes the notice out before the pause, since buffered output would otherwise appear only
    // later.
    fflush(stdout);
    usleep(kCloseRetryWait);
    sqlite3_close(db);
}

sqlite3_stmt *db_prepare(sqlite3 *db, const char *sql)
{
    if (!db || !sql) return nullptr;
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) printf("sqlite3_prepare_v2:%d, %s\n", rc, sqlite3_errmsg(db));
    // Still null after a failed prepare. Otherwise the caller owns the statement and ends it with
    // db_finalize.
    return stmt;
}

int db_finalize(sqlite3_stmt *stmt)
{
    if (!stmt) return -1;
    // SQLite returns the error of the statement's last evaluation here, so -1 can stem from an
    // earlier failed step; the statement is gone either way.
    int rc = sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) return 0;
    printf("sqlite3_finalize faild:%d\n", rc);
    return -1;
}

int db_exec(sqlite3 *db, const char *sql)
{
    if (!db || !sql) return -1;
    char *err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK || err) {
        printf("SQL error:%d, %s\n", sqlite3_errcode(db), shown(err));
        sqlite3_free(err);
    }
    return rc;
}

int db_integrity_check(sqlite3 *db)
{
    if (!db) return -1;
    // Starts as failure, so success needs an "ok" row delivered to integrity_row.
    int result = -1;
    char *err = nullptr;
    int rc = sqlite3_exec(db, "pragma integrity_check", integrity_row, &result, &err);
    if (rc != SQLITE_OK) {
        printf(" Integrity check returns %d\n", rc);
        printf(" %s\n", shown(err));
        sqlite3_free(err);
        return -1;
    }
    sqlite3_free(err);
    return result == 0 ? 0 : -1;
}

// Works on a connection of its own, closed before returning, and applies none of the settings of
// db_open.
int db_check_file(const char *name)
{
    if (!name) {
        puts(" the dbname is NULL.");
        return -1;
    }
    sqlite3 *db = nullptr;
    // Without the create flag: checking a missing file must not make an empty database.
    if (sqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        puts(" sqlite3_open failed.");
        sqlite3_close(db);
        return -1;
    }
    int result = db_integrity_check(db);
    db_close(db);
    return result;
}

int db_backup(sqlite3 *db, const char *name, int is_save)
{
    if (!db || !name) return -1;
    // Loading from a missing file must fail, not copy a new empty database over `db`.
    int flags = is_save ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    sqlite3 *file = nullptr;
    int rc = sqlite3_open_v2(name, &file, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(file);
        return rc;
    }
    // Saving copies db to file, loading copies file over the content of db.
    sqlite3 *dest = is_save ? file : db;
    sqlite3 *src = is_save ? db : file;
    sqlite3_backup *backup = sqlite3_backup_init(dest, "main", src, "main");
    if (backup) {
        // A page count of -1 copies all remaining pages in one call.
        sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
    }
    // Backup errors are recorded in the destination connection. Read them before the close below,
    // because when saving the destination is the file handle itself.
    rc = sqlite3_errcode(dest);
    sqlite3_close(file);
    return rc;
}

int db_read_version()
{
    db_table table{};
    if (db_get_table(config_db, "select * from db_version;", &table) != 0) return -1;
    const char *text = db_table_value(&table, "version", 0);
    int version = text ? read_number(text) : -2;
    // The text points into the table, so it is converted to a number before this release.
    db_free_table(&table);
    return version;
}

int db_table_int(const db_table *table)
{
    if (!table || !table->cells) return 0;
    // A count query gives 1 row and 1 column, so (1 + 1) * 1 = 2 cells: the column name, then the
    // value. With no row only the name remains and the result is 0. The sum is widened first so
    // that it cannot overflow int.
    long long cells = (static_cast<long long>(table->rows) + 1) * table->columns;
    if (cells < 2) return 0;
    return read_number(table->cells[1]);
}

int db_data_count(sqlite3_stmt *stmt)
{
    // SQLite also gives 0 while the statement has no current row, as before its first step.
    return stmt ? sqlite3_data_count(stmt) : 0;
}
