// One small door to a results database, SQLite or PostgreSQL: statements with bound
// parameters only, every value passed and read as text (both engines convert by the column's
// type), so the store and the report are written once for both.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sql_value {
    std::string text;
    bool null = false;
};
inline sql_value sql_null()
{
    return {"", true};
}

// A row's columns as C strings; a NULL column is nullptr.
using sql_row = std::function<void(const char *const *cols, int count)>;

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

// One connection to either engine. No virtual functions: the tests, built with RTTI, call it
// across the station's code, built without.
class sql_db
{
  public:
    explicit sql_db(sqlite3 *lite) : lite_(lite) {}
    explicit sql_db(pg_conn *pg) : pg_(pg) {}
    ~sql_db();
    sql_db(const sql_db &) = delete;
    sql_db &operator=(const sql_db &) = delete;

    // One statement, parameters as `?` in order. Empty, or why it failed.
    std::string run(const char *sql, const std::vector<sql_value> &params, const sql_row &row);
    std::string run(const char *sql, const std::vector<sql_value> &params = {});
    // A transaction that takes the write lock at once (SQLite) or a plain one (PostgreSQL).
    std::string begin() { return run(pg_ ? "BEGIN" : "BEGIN IMMEDIATE"); }
    bool postgres() const { return pg_ != nullptr; }

  private:
    sqlite3_stmt *prepared(const char *sql);
    std::string lite_query(const char *sql, const std::vector<sql_value> &params,
                           const sql_row &row);

    sqlite3 *lite_ = nullptr;
    pg_conn *pg_ = nullptr;
    // Keyed by the text's address: every statement is a literal of the program.
    std::map<const char *, sqlite3_stmt *> statements_;
};

// PostgreSQL's half (sql_pg.cpp).
std::string pg_query(pg_conn *c, const char *sql, const std::vector<sql_value> &params,
                     const sql_row &row);
void pg_close(pg_conn *c);

// A SQLite file, made when missing unless `must_exist`; WAL, a busy timeout, foreign keys.
std::unique_ptr<sql_db> open_sqlite(const std::string &path, bool must_exist, std::string *why);
// A PostgreSQL server by its URL (postgresql://...); null with *why when it cannot be used,
// and *unreachable when no server answered (as against a refused login or a bad URL).
std::unique_ptr<sql_db> open_postgres(const std::string &url, std::string *why, bool *unreachable);
// True when the text names a PostgreSQL server rather than a file.
bool is_postgres_url(const std::string &source);
