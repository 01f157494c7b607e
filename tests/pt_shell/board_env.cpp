/*
 * Prepares the process and the scratch directory for one program run on the simulated board. The
 * constructor writes the scenario file, env passes the paths to the simulation, and trace_text
 * reads the trace back, so the directory object has to outlive the run.
 */
#include "board_env.h"

#include <cstdlib>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ns.h"
#include "run.h"

std::string enter_board_namespaces()
{
    std::string err = enter_private_mounts();
    if (err.empty()) err = mount_tmpfs("/mnt");
    if (err.empty()) err = enter_private_network();
    return err;
}

std::string board_preload()
{
    std::string first = SANITIZER_PRELOAD;
    return first.empty() ? SIM_BOARD_LIB : first + ":" + SIM_BOARD_LIB;
}

board_dir::board_dir(const std::string &scenario)
{
    char tmpl[] = "/tmp/pt_board.XXXXXX";
    const char *made = mkdtemp(tmpl);
    path = made != nullptr ? made : "/tmp";
    mkdir(card().c_str(), 0755);
    FILE *f = fopen(this->scenario().c_str(), "w");
    if (f != nullptr) {
        fputs(scenario.c_str(), f);
        fclose(f);
    }
}

board_dir::~board_dir()
{
    // This is the fallback after a failed mkdtemp; the shared directory must not be deleted.
    if (path == "/tmp") return;
    // FTW_DEPTH visits contents before their directory, so remove finds it empty; FTW_PHYS keeps
    // the walk from following symbolic links.
    nftw(
        path.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> board_dir::env() const
{
    return {"LD_PRELOAD=" + board_preload(), "SIM_BOARD_SCENARIO=" + scenario(),
            "SIM_BOARD_TRACE=" + trace(), "SIM_BOARD_CARD=" + card()};
}

std::string board_dir::trace_text() const
{
    return read_file(trace());
}
