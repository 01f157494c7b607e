// ptstation: runs pt's tests on a board over its serial console (or a command on a
// pseudo-terminal), judges each from pt's own texts and writes the record.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "options.h"
#include "record_files.h"
#include "report.h"
#include "session.h"
#include "signals.h"
#include "store.h"
#include "yield.h"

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

// The transcript closed, the run stored and the JUnit report put in place; what fails is the
// board's error.
static void finish_records(session *s, results_store *store)
{
    if (s->log && close(s->log.release()) != 0 && s->record_error.empty())
        s->record_error = "cannot write the transcript " + std::string(s->opt.log);
    settle_outcomes(s);
    std::string lost = store->in_use() ? store_run(store, run_of(*s)) : "";
    if (!lost.empty() && s->record_error.empty()) {
        s->record_error = lost;
        settle_outcomes(s);
    }
    if (!s->junit) return;
    std::string why = replace_record(s->opt.junit, s->junit, junit_report(*s));
    if (why.empty()) return;
    // The file keeps its report that says error; the summary says so too, and so does the
    // run already stored.
    if (s->record_error.empty()) s->record_error = why;
    settle_outcomes(s);
    if (!store->in_use() || !lost.empty()) return;
    std::string stale = restate_run(store, run_of(*s));
    if (!stale.empty()) fprintf(stderr, "ptstation: %s\n", stale.c_str());
}

int main(int argc, char **argv)
{
    if (argc > 1) {
        std::string word = argv[1];
        if (word == "report") return report_main(argc - 1, argv + 1);
        if (word == "results") return results_main(argc - 1, argv + 1);
    }
    session s;
    switch (parse_options(argc, argv, &s.opt)) {
    case parse_end::run: break;
    case parse_end::help: return 0;
    case parse_end::refused: return 2;
    }
    results_store store;
    std::string refused = open_results(s.opt.results, s.opt.spool, &store);
    if (!refused.empty()) {
        fprintf(stderr, "ptstation: %s\n", refused.c_str());
        return 2;
    }
    install_station_signals();
    plan_tests(&s);
    std::string why = claim_records(&s);
    if (why.empty()) {
        s.progress = isatty(STDOUT_FILENO);
        run_session(&s);
    } else {
        // Nothing was done to the board; a JUnit file already held says why.
        s.error = why;
    }
    finish_records(&s, &store);
    int status = session_status(s);
    std::string trouble = station_trouble(s);
    if (status == 2 && !trouble.empty()) fprintf(stderr, "ptstation: %s\n", trouble.c_str());
    printf("%s\n", summary_line(s).c_str());
    if (fflush(stdout) != 0) status = 2;
    restore_all_settings();
    int sig = station_stop_signal();
    if (sig != 0) {
        // The report is written; end as the signal would have, so the caller sees it.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    return status;
}
