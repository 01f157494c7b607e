// ptstation: runs pt's tests on a board over its serial console (or a command on a
// pseudo-terminal), judges each from pt's own texts and writes the record.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "board_run.h"
#include "options.h"
#include "overview.h"
#include "record_paths.h"
#include "report.h"
#include "signals.h"
#include "store.h"
#include "yield.h"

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
    use_results(&store);
    install_station_signals();
    int status = 0;
    if (many_boards(s.opt)) {
        // Each socket's process connects on its own: a connection is not shared across fork.
        store.db.reset();
        status = run_sockets(s.opt);
    } else {
        plan_tests(&s);
        s.progress = isatty(STDOUT_FILENO);
        status = test_board(&s, false);
        std::string trouble = station_trouble(s);
        if (status == 2 && !trouble.empty()) fprintf(stderr, "ptstation: %s\n", trouble.c_str());
        printf("%s\n", summary_line(s).c_str());
    }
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
