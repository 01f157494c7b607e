// The results database on a PostgreSQL server, through libpq: the same statements as SQLite's,
// their `?` numbered as PostgreSQL wants, every value sent as text.
#include <libpq-fe.h>

#include "sql.h"

#include <cstring>

namespace
{

// A server that does not answer is given up on quickly: the run then goes to the spool.
constexpr const char *CONNECT_TIMEOUT_S = "5";

std::string numbered(const char *sql)
{
    std::string out;
    int n = 0;
    bool quoted = false;
    for (const char *p = sql; *p != '\0'; ++p) {
        if (*p == '\'') quoted = !quoted;
        if (*p == '?' && !quoted) {
            out += "$" + std::to_string(++n);
            continue;
        }
        out += *p;
    }
    return out;
}

std::string trimmed(const char *message)
{
    std::string m = message ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

} // namespace

void pg_close(pg_conn *c)
{
    PQfinish(c);
}

std::string pg_query(pg_conn *conn, const char *sql, const std::vector<sql_value> &params,
                     const sql_row &row)
{
    std::vector<const char *> values;
    for (const sql_value &v : params)
        values.push_back(v.null ? nullptr : v.text.c_str());
    std::string text = numbered(sql);
    PGresult *r = PQexecParams(conn, text.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0);
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::string why = trimmed(PQresultErrorMessage(r));
        if (why.empty()) why = trimmed(PQerrorMessage(conn));
        PQclear(r);
        return why.empty() ? "the server did not answer" : why;
    }
    int n = PQnfields(r);
    std::vector<const char *> cols(static_cast<size_t>(n));
    for (int i = 0; i < PQntuples(r); ++i) {
        for (int c = 0; c < n; ++c)
            cols[static_cast<size_t>(c)] = PQgetisnull(r, i, c) ? nullptr : PQgetvalue(r, i, c);
        row(cols.data(), n);
    }
    PQclear(r);
    return "";
}

std::unique_ptr<sql_db> open_postgres(const std::string &url, std::string *why, bool *unreachable)
{
    *unreachable = false;
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(url.c_str(), &error);
    if (parsed == nullptr) {
        *why = "the URL does not parse: " + trimmed(error);
        PQfreemem(error);
        return nullptr;
    }
    bool password = false;
    for (const PQconninfoOption *o = parsed; o->keyword != nullptr; ++o)
        if (strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0')
            password = true;
    PQconninfoFree(parsed);
    if (password) {
        // The command line is readable by every user of the machine (ps, /proc).
        *why = "the URL holds a password, which every user of this machine can read: keep it in "
               "a password file (~/.pgpass or PGPASSFILE, mode 0600)";
        return nullptr;
    }
    // A server that goes away without closing the connection must not hold the board's record
    // for TCP's own minutes: unanswered data gives up after 10 s, and the run is spooled.
    const char *keys[] = {"dbname", "connect_timeout", "tcp_user_timeout", "client_encoding",
                          nullptr};
    const char *values[] = {url.c_str(), CONNECT_TIMEOUT_S, "10000", "UTF8", nullptr};
    PGconn *c = PQconnectdbParams(keys, values, 1);
    if (PQstatus(c) != CONNECTION_OK) {
        // A server that answers and still refuses is a setting to mend, not a run to spool.
        *unreachable = PQpingParams(keys, values, 1) != PQPING_OK;
        *why = trimmed(PQerrorMessage(c));
        PQfinish(c);
        return nullptr;
    }
    auto db = std::make_unique<sql_db>(c);
    // Warnings of the server (a table that already exists) are no business of the operator.
    std::string e = db->run("SET client_min_messages = error");
    if (!e.empty()) {
        *why = e;
        return nullptr;
    }
    return db;
}
