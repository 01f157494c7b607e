// One small door to a results database, SQLite or PostgreSQL: statements with bound
// parameters only, every value passed and read as text (both engines convert by the column's
// type), so the store and the report are written once for both.
#pragma once

#include <functional>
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

class sql_db
{
  public:
    virtual ~sql_db() = default;
    // One statement, parameters as `?` in order. Empty, or why it failed.
    virtual std::string query(const char *sql, const std::vector<sql_value> &params,
                              const sql_row &row) = 0;
    std::string run(const char *sql, const std::vector<sql_value> &params, const sql_row &row)
    {
        return query(sql, params, row);
    }
    std::string run(const char *sql, const std::vector<sql_value> &params = {})
    {
        return query(sql, params, [](const char *const *, int) {});
    }
    // A transaction that takes the write lock at once (SQLite) or a plain one (PostgreSQL).
    virtual std::string begin() = 0;
    virtual bool postgres() const = 0;
};

// A SQLite file, made when missing unless `must_exist`; WAL, a busy timeout, foreign keys.
std::unique_ptr<sql_db> open_sqlite(const std::string &path, bool must_exist, std::string *why);
// A PostgreSQL server by its URL (postgresql://...); null with *why when it cannot be used,
// and *unreachable when no server answered (as against a refused login or a bad URL).
std::unique_ptr<sql_db> open_postgres(const std::string &url, std::string *why, bool *unreachable);
// True when the text names a PostgreSQL server rather than a file.
bool is_postgres_url(const std::string &source);
