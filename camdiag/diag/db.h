// Configuration database layer over the SQLite C library. Every failure comes back as a
// value; most are also reported on standard output.
#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

// One query result as sqlite3_get_table delivers it: (rows + 1) * columns texts, the
// column names first, then the values row by row; SQL NULL is a null pointer.
struct db_table {
    int rows;
    int columns;
    char **cells;
};

// The process-wide connection to the configuration database; never closed.
extern sqlite3 *config_db;

// Opens `name`, fails when its integrity statement fails, applies the fixed connection
// settings. Null on failure.
sqlite3 *db_open(const char *name);
// 0, SQLite's status of a failed query, or -1 for a missing argument.
int db_get_table(sqlite3 *db, const char *sql, db_table *table);
// Rows of the table, or -1 without one.
int db_table_rows(const db_table *table);
// The cell of `row` in the first column named `column`; null when there is none or it is
// SQL NULL. Valid until the table is released.
const char *db_table_value(const db_table *table, const char *column, int row);
void db_free_table(db_table *table);
// Closes; a failed close is retried once after 500 ms.
void db_close(sqlite3 *db);

sqlite3_stmt *db_prepare(sqlite3 *db, const char *sql);
int db_finalize(sqlite3_stmt *stmt);
// Status of sqlite3_exec, or -1 for a missing argument.
int db_exec(sqlite3 *db, const char *sql);
// 0 when the integrity check ends with a row "ok", else -1; problem rows are printed.
int db_integrity_check(sqlite3 *db);
// Integrity check of an existing database file: 0 or -1.
int db_check_file(const char *name);
// Copies the whole database between `db` and the file `name`: into the file when
// `is_save` is non-zero, from it otherwise. SQLite's status of the destination, or -1.
int db_backup(sqlite3 *db, const char *name, int is_save);
// The number in column version of table db_version on config_db: -1 when the query fails,
// -2 when there is no value.
int db_read_version();
// cells[1] as a number (the value of a one-column count query); 0 without it.
int db_table_int(const db_table *table);
int db_data_count(sqlite3_stmt *stmt);
