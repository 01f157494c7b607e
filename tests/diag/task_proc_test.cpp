// The thread listing of real processes and threads, in a PID namespace of their own.
#include "diag.h"
#include "pidns.h"
#include "run.h"
#include "task.h"

#include <gtest/gtest.h>
#include <sstream>

namespace
{

// 15 characters with parentheses and blanks, as the kernel allows in a task name.
constexpr char kOddName[] = "a) (b c) d)e( f";
static_assert(sizeof kOddName == TASK_NAME_MAX + 1);

const std::vector<proc_tree> kProcesses = {
    {"camcore", {"camcore2", "Camcore", kOddName, "end)"}, {{"child", {"c) x"}, {}}}},
    {"camcore", {"b1", "b2"}, {}},
    {"Camcore", {"c1"}, {}},
    {"camcore2", {"d1", " d2 "}, {}},
    {kOddName, {"e1"}, {}},
    {"single", {}, {}},
};

// What the listing of `ns` must be: processes in id order, each followed by its further
// threads in creation order; `self_state` is the state of init while the probe runs.
std::string expected_lines(const pidns_result &ns, char self_state, int *total, int *camcore)
{
    std::string out;
    *total = 0;
    *camcore = 0;
    for (const seen_proc &p : ns.procs) {
        out += listing_line(p.pid, p.ppid, p.pid == 1 ? self_state : 'S', p.name);
        ++*total;
        for (const seen_thread &t : p.threads)
            out += listing_line(t.tid, p.ppid, 'S', t.name);
        (p.name == "camcore" ? *camcore : *total) += static_cast<int>(p.threads.size());
    }
    return out;
}

TEST(TaskShowProc, ListsEveryProcessAndThread)
{
    pidns_result ns = run_in_pid_namespace(kProcesses, [] { task_show(); });
    ASSERT_EQ(ns.error, "");
    ASSERT_EQ(ns.procs.size(), 8u);
    int total = 0, camcore = 0;
    std::string want = " tid   pid   stat   name\n" + expected_lines(ns, 'R', &total, &camcore);
    // init, six processes, one child: 8 lines; threads 4+1+1+2+1 outside the camcore
    // processes' 4+2.
    EXPECT_EQ(total, 13);
    EXPECT_EQ(camcore, 6);
    want += "dev_pthread total num = " + std::to_string(total + camcore) +
            ",camcore_pthread num = " + std::to_string(camcore) + "\n";
    int emulator = 0;
    EXPECT_EQ(without_emulator_threads(ns.output, want, &emulator), want);
    EXPECT_EQ(emulator, under_emulation() ? static_cast<int>(ns.procs.size()) : 0);
}

// The child of the first process shows that process as its parent, on its thread line too.
TEST(TaskShowProc, ParentColumn)
{
    pidns_result ns = run_in_pid_namespace(kProcesses, [] { task_show(); });
    ASSERT_EQ(ns.error, "");
    const seen_proc *first = nullptr, *child = nullptr;
    for (const seen_proc &p : ns.procs) {
        if (p.name == "child") child = &p;
        if (p.name == "camcore" && !first) first = &p;
    }
    ASSERT_TRUE(first && child);
    EXPECT_EQ(child->ppid, first->pid);
    int total = 0, camcore = 0, emulator = 0;
    std::string listing =
        without_emulator_threads(ns.output, expected_lines(ns, 'R', &total, &camcore), &emulator);
    EXPECT_NE(listing.find(listing_line(child->pid, first->pid, 'S', "child") +
                           listing_line(child->threads.at(0).tid, first->pid, 'S', "c) x")),
              std::string::npos)
        << listing;
}

// task_walk's own totals over the same namespace, with and without a skipped id.
TEST(TaskShowProc, WalkTotals)
{
    if (under_emulation())
        GTEST_SKIP() << "the emulator's own thread in every process changes ids and totals";
    int results[4] = {};
    pidns_result ns = run_in_pid_namespace(kProcesses, [&] {
        int camcore = -1;
        int total = task_walk("/proc", &camcore, 0xFFFFFFFFu);
        printf("%d %d\n", total, camcore);
        // Leaving out the first camcore process drops its line and its 4 threads.
        total = task_walk("/proc", &camcore, 2);
        printf("%d %d\n", total, camcore);
    });
    ASSERT_EQ(ns.error, "");
    // The totals are the only lines without a leading blank (all ids here are small).
    std::istringstream in(ns.output);
    std::string line;
    int found = 0;
    while (std::getline(in, line) && found < 4) {
        if (line.empty() || line[0] == ' ') continue;
        ASSERT_EQ(sscanf(line.c_str(), "%d %d", &results[found], &results[found + 1]), 2) << line;
        found += 2;
    }
    ASSERT_EQ(found, 4) << ns.output;
    ASSERT_EQ(ns.procs.at(1).pid, 2u);
    ASSERT_EQ(ns.procs.at(1).name, "camcore");
    EXPECT_EQ(results[0], 13);
    EXPECT_EQ(results[1], 6);
    // pid 2 left out; its child (pid 3) and the rest stay.
    EXPECT_EQ(results[2], 12);
    EXPECT_EQ(results[3], 2);
}

} // namespace
