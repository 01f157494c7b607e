// The results store: every board's run, its tests and their measurements, in a SQLite file or
// on a PostgreSQL server, one transaction per board; a run the server cannot take waits in a
// local SQLite spool and is sent later, once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record.h"
#include "sql.h"

// The schema this station writes; older stores are migrated, newer ones refused.
constexpr int STORE_VERSION = 3;
// The oldest version a report reads as it is: version 3 changed only how a server keeps it.
constexpr int STORE_READ_FROM = 2;

struct stored_measurement {
    std::string name, unit, limit;
    double value = 0;
    bool within = true;
};

struct stored_test {
    std::string key, cls, name, verdict, message;
    double seconds = 0;
    std::vector<stored_measurement> measurements;
};

struct stored_run {
    std::string uid; // unique across stations: what makes a re-sent run a duplicate
    bool has_board = false;
    std::string board_id; // as every record writes it (escaped)
    std::string socket, host, keys, verdict, trouble, transcript;
    std::string profile_name, profile_checksum, pt_build, station_version; // empty when unknown
    long long started_ms = 0, ended_ms = 0;
    std::vector<stored_test> tests;
};

struct results_store {
    std::string source;     // --results: a file or a postgresql:// URL
    std::string spool_path; // --spool, for a server that may be away
    std::unique_ptr<sql_db> db;
    std::string last_uid; // the run store_run wrote last, and where
    bool last_spooled = false;
    bool in_use() const { return !source.empty(); }
};

// The store's schema made or brought up to date; `name` is for messages. Empty, or why not.
std::string prepare_store(sql_db *db, const std::string &name);
// The version a store holds: 0 for an empty database, -1 (with *why) for what is none.
int store_version(sql_db *db, std::string *why);

// Opened and checked before any board is touched; runs waiting in the spool are sent first.
// Empty, or why the station must not start.
std::string open_results(const char *source, const char *spool, results_store *st);
// The run in one transaction: in the store, else in the spool. Empty, or why it is in neither.
std::string store_run(results_store *st, const stored_run &run);
// The run store_run wrote last replaced by `run` (its id kept), where it went: a record that
// failed after it was stored makes the stored run an error too. Empty, or why not.
std::string restate_run(results_store *st, stored_run run);
// Writes the run into `db` unless a run of its id is there already. Empty, or why not.
std::string insert_run(sql_db *db, const stored_run &run, bool *inserted);
// Runs of the spool sent to the store, each removed from the spool once the store has it.
std::string sync_spool(results_store *st, int *sent);

// A new id for a run: 128 random bits as hex.
std::string new_run_uid();
// The board's run as the store keeps it (after settle_outcomes).
stored_run run_of(const session &s);
