/*
 * Runs pt on the simulated board under a given scenario and reduces what comes back to text a case
 * can compare exactly. SetUp enters the private namespaces first, because the process itself moves
 * into them and the pt it starts later inherits them. A case then calls run, and the remaining
 * functions filter or format trace calls and mask output that differs from run to run.
 */
#include "system.h"

#include <regex>

#include "run.h"

std::string scenario(const std::string &name)
{
    std::string text = read_file(std::string(PT_HW_SCENARIO_DIR) + "/" + name + ".txt");
    if (text.empty()) ADD_FAILURE() << "scenario " << name << " missing";
    return text;
}

pt_setup hw_setup()
{
    pt_setup setup;
    setup.handover_standin = PT_HW_HANDOVER_BIN;
    return setup;
}

void PtHw::SetUp()
{
    ASSERT_FALSE(dir.path.empty());
    std::string err = enter_board_namespaces();
    ASSERT_EQ(err, "");
}

pt_result PtHw::run(const std::string &scenario_text, const std::vector<std::string> &keys,
                    pt_setup setup)
{
    setup.scenario = scenario_text;
    pt_result r = run_pt_keys(dir, setup, keys);
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning
    // pt_result cannot do. A failed run therefore still hands its result to the caller.
    EXPECT_EQ(r.problem, "") << "output:\n" << show(r.out) << "\nstderr:\n" << show(r.err);
    EXPECT_TRUE(r.exited && r.status == 0) << "pt status " << r.status;
    return r;
}

std::vector<trace_call> on_path(const std::vector<trace_call> &calls, const std::string &path)
{
    std::vector<trace_call> out;
    for (const auto &c : calls)
        if (c.target == path) out.push_back(c);
    return out;
}

std::string pexio_ops(const std::vector<trace_call> &calls)
{
    std::string s;
    for (const auto &c : on_path(calls, "/dev/pexio")) {
        if (c.call != "ioctl") {
            s += c.call + "\n";
            continue;
        }
        s += c.request;
        for (const char *k : {"pin", "value", "steps"}) {
            std::string v = c.field(k);
            if (!v.empty()) s += " " + v;
        }
        s += " = " + c.result + "\n";
    }
    return s;
}

long gap_ms(const trace_call &a, const trace_call &b)
{
    return b.ms - a.ms;
}

std::string mask_speeds(const std::string &out)
{
    // Exactly two decimals are matched: ":12.34(M/S)" becomes ":N.NN(M/S)", while a figure in
    // another form stays and shows up in the comparison.
    static const std::regex speed(":[0-9]+\\.[0-9]{2}\\(M/S\\)");
    return std::regex_replace(out, speed, ":N.NN(M/S)");
}

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}
