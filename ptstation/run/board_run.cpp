// One board: records claimed, the dialogue, records written.
#include "board_run.h"

#include <cstdio>
#include <unistd.h>

#include "record_files.h"
#include "report.h"
#include "session.h"
#include "store.h"

// Claims the record files before the board is touched: both checked and held, the JUnit path
// given a report that says error until the real one replaces it, the transcript emptied.
static std::string claim_records(session *s)
{
    const station_options &o = s->opt;
    if (o.junit != nullptr) {
        std::string why = hold_record(o.junit, &s->junit);
        if (!why.empty()) return "--junit: " + why;
    }
    if (o.log != nullptr) {
        if (names_held_file(o.log, s->junit))
            return "--log and --junit name the same file: " + std::string(o.log);
        std::string why = hold_record(o.log, &s->log);
        if (!why.empty()) return "--log: " + why;
    }
    if (o.json != nullptr) {
        if (names_held_file(o.json, s->junit) || names_held_file(o.json, s->log))
            return "--json names the same file as another record: " + std::string(o.json);
        std::string why = hold_record(o.json, &s->json);
        if (!why.empty()) return "--json: " + why;
        why = rewrite_held(s->json, provisional_json(*s));
        if (!why.empty()) return "cannot write " + std::string(o.json) + ": " + why;
    }
    if (s->junit) {
        std::string why = rewrite_held(s->junit, provisional_report(*s));
        if (!why.empty()) return "cannot write " + std::string(o.junit) + ": " + why;
    }
    if (s->log) {
        std::string why = rewrite_held(s->log, "");
        if (!why.empty()) return "cannot write " + std::string(o.log) + ": " + why;
    }
    return "";
}

// One record put in place; false when it could not be (the board is then an error).
static bool write_record(session *s, const char *path, const unique_fd &held,
                         std::string (*report)(const session &))
{
    if (!held) return true;
    std::string why = replace_record(path, held, report(*s));
    if (why.empty()) return true;
    if (s->record_error.empty()) s->record_error = why;
    settle_outcomes(s);
    return false;
}

static results_store *results = nullptr;

void use_results(results_store *st)
{
    results = st;
}

// The transcript closed, the run stored and the records put in place; what fails is the
// board's error.
void finish_records(session *s)
{
    if (s->log && close(s->log.release()) != 0 && s->record_error.empty())
        s->record_error = "cannot write the transcript " + std::string(s->opt.log);
    settle_outcomes(s);
    bool stored = false;
    if (results != nullptr && results->in_use()) {
        std::string lost = store_run(results, run_of(*s));
        stored = lost.empty();
        if (!stored && s->record_error.empty()) {
            s->record_error = lost;
            settle_outcomes(s);
        }
    }
    bool json_written = write_record(s, s->opt.json, s->json, &json_report);
    bool junit_written = write_record(s, s->opt.junit, s->junit, &junit_report);
    if (!junit_written && json_written && !write_record(s, s->opt.json, s->json, &json_report)) {
        // The JSON record would say what the JUnit file could not: removed rather than left.
        unlink(s->opt.json);
        s->record_error += "; the JSON record " + std::string(s->opt.json) + " was removed";
    }
    // A record that failed after the run was stored makes the stored run an error too.
    if (stored && (!junit_written || !json_written)) {
        std::string stale = restate_run(results, run_of(*s));
        if (!stale.empty()) fprintf(stderr, "ptstation: %s\n", stale.c_str());
    }
}

int test_board(session *s, bool keep_line)
{
    std::string why = claim_records(s);
    if (why.empty()) {
        run_session(s, keep_line);
    } else {
        // Nothing was done to the board; a JUnit file already held says why.
        s->error = why;
    }
    finish_records(s);
    return session_status(*s);
}

int refuse_board(session *s, const std::string &why)
{
    std::string more = claim_records(s);
    s->error = why + (more.empty() ? "" : "; " + more);
    finish_records(s);
    return session_status(*s);
}
