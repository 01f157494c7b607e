// `ptstation report` and `ptstation results sync`: the line's yield read from the results
// store onto the terminal or into one HTML page, and the spool sent to its server.
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <unistd.h>

#include "record.h"
#include "record_files.h"
#include "store.h"
#include "yield.h"

static std::unique_ptr<sql_db> open_source(const std::string &source, std::string *why)
{
    if (!is_postgres_url(source)) return open_sqlite(source, true, why);
    // open_postgres asks for this flag, but a report has no other use for it: a server that cannot
    // be opened ends the run with the reason in `why`.
    bool away = false;
    return open_postgres(source, why, &away);
}

static void report_usage(FILE *f)
{
    fputs("usage: ptstation report --results STORE [--since T] [--until T] [--board ID]"
          " [--html FILE]\n"
          "  STORE a SQLite file or postgresql://...; T in ISO 8601 (2026-12-21,"
          " 2026-12-21T08:00, ...Z or +01:00; UTC when no zone is given)\n",
          f);
}

// Returns 0 when the report went out and 2 for bad usage, a page that cannot be held or a store
// that cannot be read.
int report_main(int argc, char **argv)
{
    // The values are also the letters kept in `seen`. Help is '?' + 256 = 319, apart from the
    // plain '?' that getopt_long returns for a bad option.
    static const option longopts[] = {{"results", required_argument, nullptr, 'r'},
                                      {"since", required_argument, nullptr, 's'},
                                      {"until", required_argument, nullptr, 'u'},
                                      {"board", required_argument, nullptr, 'b'},
                                      {"html", required_argument, nullptr, 'h'},
                                      {"help", no_argument, nullptr, '?' + 256},
                                      {nullptr, 0, nullptr, 0}};
    const char *source = nullptr, *html = nullptr;
    report_filter f;
    std::string seen;
    int c;
    // getopt keeps its place in globals, so it is set back in case options were parsed earlier in
    // the process. The "+" stops at the first plain word, which leaves optind below argc and is
    // refused after the loop.
    optind = 1;
    while ((c = getopt_long(argc, argv, "+", longopts, nullptr)) != -1) {
        if (c == '?' + 256) {
            report_usage(stdout);
            return 0;
        }
        if (c == '?' || c == ':') {
            report_usage(stderr);
            return 2;
        }
        if (seen.find(static_cast<char>(c)) != std::string::npos) {
            fprintf(stderr, "ptstation report: an option given more than once\n");
            return 2;
        }
        seen += static_cast<char>(c);
        switch (c) {
        case 'r': source = optarg; break;
        case 'h': html = optarg; break;
        case 'b':
            f.one_board = true;
            f.board = record_id(optarg);
            break;
        case 's':
        case 'u':
            if (!parse_iso_time(optarg, c == 'u', c == 's' ? &f.since_ms : &f.until_ms)) {
                fprintf(stderr, "ptstation report: --%s takes an ISO 8601 date or time: %s\n",
                        c == 's' ? "since" : "until", one_line(optarg).c_str());
                return 2;
            }
            break;
        }
    }
    if (source == nullptr || optind < argc) {
        report_usage(stderr);
        return 2;
    }
    unique_fd held;
    // A page made for this report and never written is not left behind empty.
    bool made = html != nullptr && access(html, F_OK) != 0;
    // Held before the store is opened, so a page that cannot be written is refused before any
    // reading. `held` lives to the end of the function and so keeps the lock until the page has
    // been replaced.
    if (html != nullptr) {
        std::string why = hold_record(html, &held);
        if (!why.empty()) {
            fprintf(stderr, "ptstation report: --html: %s\n", why.c_str());
            return 2;
        }
    }
    std::string why;
    std::unique_ptr<sql_db> db = open_source(source, &why);
    yield_report r;
    r.source = source;
    // `why` carries the reason from either step, opening or reading, to the one check below. The
    // third argument tells read_report whether a page is wanted.
    if (db) why = read_report(db.get(), f, html != nullptr, &r);
    if (!why.empty()) {
        fprintf(stderr, "ptstation report: %s: %s\n", one_line(source).c_str(),
                one_line(why).c_str());
        // Only a page that did not exist before this run is removed; an older one keeps its
        // contents.
        if (made) unlink(html);
        return 2;
    }
    print_report(r, stdout);
    if (html != nullptr) {
        why = replace_record(html, held, html_report(r));
        if (!why.empty()) {
            fprintf(stderr, "ptstation report: %s\n", why.c_str());
            return 2;
        }
    }
    // Output can fail as late as this flush, for example on a full disk, and the exit status has
    // to say so.
    return fflush(stdout) == 0 ? 0 : 2;
}

int results_main(int argc, char **argv)
{
    static const option longopts[] = {{"results", required_argument, nullptr, 'r'},
                                      {"spool", required_argument, nullptr, 's'},
                                      {nullptr, 0, nullptr, 0}};
    if (argc < 2 || strcmp(argv[1], "sync") != 0) {
        fputs("usage: ptstation results sync --results URL --spool FILE\n", stderr);
        return 2;
    }
    const char *source = nullptr, *spool = nullptr;
    int c;
    optind = 1;
    // Shifted by one so that "sync" stands where getopt skips the program name. optind then counts
    // in the shifted array, whose end is argc - 1: with `results sync --results U --spool F` argc
    // is 6 and optind ends at 5.
    while ((c = getopt_long(argc - 1, argv + 1, "+", longopts, nullptr)) != -1) {
        if (c == 'r')
            source = optarg;
        else if (c == 's')
            spool = optarg;
        else
            return 2;
    }
    // The target must be a PostgreSQL URL, as a spool is sent to a server and not to a SQLite
    // file.
    if (source == nullptr || spool == nullptr || !is_postgres_url(source) || optind < argc - 1) {
        fputs("usage: ptstation results sync --results URL --spool FILE\n", stderr);
        return 2;
    }
    results_store st;
    st.source = source;
    st.spool_path = spool;
    // Checked first, so a mistyped path is reported as such and not as a sync with nothing to
    // send.
    if (access(spool, F_OK) != 0) {
        fprintf(stderr, "ptstation results sync: no spool %s\n", one_line(spool).c_str());
        return 2;
    }
    int sent = 0;
    std::string why = sync_spool(&st, &sent);
    // Printed before `why` is looked at, so the count appears on a failed sync as well.
    printf("%d runs sent from %s\n", sent, one_line(spool).c_str());
    if (why.empty()) return 0;
    fprintf(stderr, "ptstation results sync: %s\n", one_line(why).c_str());
    return 2;
}
