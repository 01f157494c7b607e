// pt on the simulated board under faults: every device call of a test made to fail once (the
// calls counted from a good run of that test: for call k, fail call k), and SIGINT/SIGTERM at
// random moments while a test runs. Each run must come back to the prompt with no crash,
// the same descriptors open as before the key, the terminal only ever in its own or in
// readline's settings and restored at the end, the menu key still working, and q ending pt
// with status 0. The runs of one test go in parallel (their waits are pt's real ones).
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <time.h>

#include "pt_session.h"
#include "run.h"

namespace
{

// Each wait with a bound of its own, since many sessions run at once; the installed command
// links on PATH for the RS-485 hand-over (nothing listens here: they print their connect line).
pt_setup sweep_setup()
{
    pt_setup setup;
    setup.deadline = pt_deadline::each_wait;
    setup.timeout_ms = 60000;
    setup.path_dirs = {STAGE_BIN};
    return setup;
}

struct key_case {
    const char *title;
    const char *key;
    const char *board; // scenario lines before the fault
    int stride;        // every stride-th call of the good run is failed
};

// Key 0 runs keys 1, 3, 4 and d in a row, whose calls the other cases fail one by one; its
// own sweep takes a sample so that the whole stays within the CI's time.
const key_case kKeys[] = {
    {"AllPeripherals", "0", "", 9},
    {"AlarmLoopback1", "1", "", 1},
    {"AlarmTrigger1", "1", "board_type 0x2 0x1000\npin 28 seq 1,1,1,0\n", 1},
    {"AlarmLoopback2", "2", "", 1},
    {"Rs485", "3", "", 1},
    {"Rtc", "4", "", 1},
    {"IrcutBulletBoth", "5", "", 1},
    {"IrcutBulletLeft", "6", "", 1},
    {"IrcutBulletRight", "7", "", 1},
    {"IrcutDomeBoth", "8", "", 1},
    {"IrcutDomeLeft", "9", "", 1},
    {"IrcutDomeRight", "a", "", 1},
    {"FrontResetPin", "b", "", 1},
    {"RestorePin", "c", "", 1},
    {"Sd", "d", "", 1},
    {"SdStorageBoard", "d", "board_type 0x2 0x1011\n", 1},
    {"DeviceInfo", "n", "", 1},
};

constexpr size_t kParallel = 8;

struct timed_signal {
    long long after_ms; // after the key was sent
    int sig;
};

struct plan {
    std::string what;     // for messages
    std::string scenario; // the board plus its fault, if any
    int fail_seq = 0;     // the call that must have failed, 0 for none
    std::vector<timed_signal> signals = {};
    std::vector<std::string> wrapper = {}; // pt runs under this program
    std::vector<std::string> env = {};
    std::vector<std::string> preload = {};
};

struct outcome {
    std::string problems; // empty when all held
    long long key_ms = 0; // from the key to the next prompt
    std::string key_out;  // what the test printed, from the key's echo to the next prompt
    std::vector<trace_call> trace;
};

enum phase { AT_START, IN_TEST, IN_MENU, QUITTING, DONE };

struct session {
    const plan *p;
    std::unique_ptr<pt_session> run;
    outcome *out;
    phase at = AT_START;
    long long started = 0, key_sent = 0, deadline = 0, last_signal = 0;
    size_t signals_sent = 0, menu_from = 0;
    int fds_before = -1;
};

void problem(session &s, const std::string &what)
{
    s.out->problems += what + "\n";
}

bool settings_allowed(const termios &t, const termios &initial)
{
    return same_settings(t, initial) || same_settings(t, raw_of(initial));
}

void finish(session &s, int status, int sig)
{
    if (sig != 0) problem(s, "pt ended by signal " + std::to_string(sig));
    if (sig == 0 && status != 0) problem(s, "pt ended with status " + std::to_string(status));
    const pty_session &t = s.run->term();
    for (const termios &seen : t.seen())
        if (!settings_allowed(seen, t.initial()))
            problem(s, "terminal in foreign settings: " + describe_settings(seen));
    if (!same_settings(t.current(), t.initial()))
        problem(s, "terminal not restored: " + describe_settings(t.current()));
    for (const char *report : {"Sanitizer", "runtime error", "==ERROR"})
        if (t.err().find(report) != std::string::npos) problem(s, "sanitizer: " + t.err());
    for (int sig_no : {SIGINT, SIGTERM}) {
        size_t sent = 0;
        for (size_t i = 0; i < s.signals_sent; ++i)
            sent += s.p->signals[i].sig == sig_no;
        std::string line = "user_exit,sig=" + std::to_string(sig_no);
        if (occurrences(t.output(), line) != sent)
            problem(s, line + " printed " + std::to_string(occurrences(t.output(), line)) +
                           " times for " + std::to_string(sent) + " signals");
    }
    s.out->trace = s.run->trace();
    bool failed_as_planned = s.p->fail_seq == 0;
    std::string open_at_end;
    for (const trace_call &c : s.out->trace) {
        if (c.seq == s.p->fail_seq && c.seq > 0)
            failed_as_planned = c.result.rfind("-1 EIO", 0) == 0;
        if (c.call == "end") open_at_end = c.line.substr(c.line.rfind(' ') + 1);
        if (c.call == "start" && c.line.find(" exe=pt ") == std::string::npos)
            problem(s, "the simulated board runs in another program: " + c.line);
    }
    if (!failed_as_planned) problem(s, "call " + std::to_string(s.p->fail_seq) + " did not fail");
    if (open_at_end != "open=-") problem(s, "devices still open at the end: " + open_at_end);
}

// One step of one session; false once it is done.
bool step(session &s)
{
    if (s.at == DONE) return false;
    pt_session &r = *s.run;
    r.pump();
    long long now = monotonic_ms();
    int status = 0, sig = 0;
    if (s.at != QUITTING && r.ended(&status, &sig)) {
        problem(s, "pt ended early (status " + std::to_string(status) + ", signal " +
                       std::to_string(sig) + ")\n" + r.term().report());
        s.at = DONE;
        return false;
    }
    if (now > s.deadline) {
        problem(s, "no progress within the bound\n" + r.term().report());
        s.at = DONE;
        return false;
    }
    switch (s.at) {
    case AT_START:
        if (r.prompts() < 1 || !r.reading()) return true;
        s.fds_before = r.descriptors();
        r.key(s.p->what.substr(0, s.p->what.find(' ')));
        s.key_sent = now;
        s.at = IN_TEST;
        return true;
    case IN_TEST:
        // The next signal waits for the last one's line (or 2 s): on a loaded machine pt may
        // not run between two sends, and two of one kind would be merged while pending.
        while (s.signals_sent < s.p->signals.size() &&
               now - s.key_sent >= s.p->signals[s.signals_sent].after_ms &&
               (occurrences(r.term().output(), "user_exit,sig=") >= s.signals_sent ||
                now - s.last_signal > 2000)) {
            r.signal(s.p->signals[s.signals_sent++].sig);
            s.last_signal = now;
        }
        if (r.prompts() < 2 || !r.reading() || s.signals_sent < s.p->signals.size()) return true;
        s.out->key_ms = now - s.key_sent;
        {
            const std::string &o = r.term().output();
            size_t from = o.find(prompt_bytes()) + prompt_bytes().size();
            s.out->key_out = o.substr(from, o.find(prompt_bytes(), from) - from);
        }
        if (r.descriptors() != s.fds_before)
            problem(s, "descriptors: " + std::to_string(s.fds_before) + " before the key, " +
                           std::to_string(r.descriptors()) + " at the next prompt");
        s.menu_from = r.term().output().size();
        r.key("h");
        s.at = IN_MENU;
        return true;
    case IN_MENU:
        if (r.prompts() < 3 || !r.reading()) return true;
        if (r.term().output().find("\tPT test menu:", s.menu_from) == std::string::npos)
            problem(s, "key h printed no menu");
        r.key("q");
        s.at = QUITTING;
        return true;
    case QUITTING:
        if (!r.ended(&status, &sig)) return true;
        finish(s, status, sig);
        s.at = DONE;
        return false;
    case DONE: break;
    }
    return false;
}

// Runs every plan as its own pt, at most kParallel at a time. The key is the first word of
// each plan's `what`.
std::vector<outcome> run_all(const std::vector<plan> &plans, long long bound_ms)
{
    std::vector<outcome> outs(plans.size());
    std::vector<session> live;
    size_t next = 0;
    while (next < plans.size() || !live.empty()) {
        while (live.size() < kParallel && next < plans.size()) {
            session s{&plans[next], nullptr, &outs[next]};
            pt_setup opt = sweep_setup();
            opt.scenario = plans[next].scenario;
            opt.wrapper = plans[next].wrapper;
            opt.preload = plans[next].preload;
            opt.env = plans[next].env;
            s.run = std::make_unique<pt_session>(opt);
            s.started = monotonic_ms();
            s.deadline = s.started + bound_ms;
            if (!s.run->started()) problem(s, "pt did not start");
            if (!s.run->started()) s.at = DONE;
            live.push_back(std::move(s));
            ++next;
        }
        for (session &s : live)
            step(s);
        live.erase(
            std::remove_if(live.begin(), live.end(), [](const session &s) { return s.at == DONE; }),
            live.end());
    }
    return outs;
}

// The test's own text with the signal lines taken out and every number masked (times,
// speeds and clock readings are whatever the run gives).
std::string verdict_text(std::string out)
{
    for (int sig : {SIGINT, SIGTERM}) {
        std::string line = "\r\nuser_exit,sig=" + std::to_string(sig) + "\r\n";
        for (size_t at; (at = out.find(line)) != std::string::npos;)
            out.erase(at, line.size());
    }
    std::string masked;
    for (char c : out) {
        bool digit =
            (c >= '0' && c <= '9') || (c == '.' && !masked.empty() && masked.back() == '#');
        if (!digit) masked += c;
        if (digit && (masked.empty() || masked.back() != '#')) masked += '#';
    }
    return masked;
}

void PrintTo(const key_case &c, std::ostream *os)
{
    *os << c.title;
}

class PtUnderFaults : public testing::TestWithParam<key_case>
{
  protected:
    void SetUp() override { ASSERT_EQ(enter_board_namespaces(), ""); }

    // A good run of the key alone: its device calls and its duration.
    outcome good_run()
    {
        const key_case &c = GetParam();
        plan good{std::string(c.key) + " good run", c.board};
        std::vector<outcome> o = run_all({good}, 180000);
        EXPECT_EQ(o[0].problems, "");
        return o[0];
    }
};

TEST_P(PtUnderFaults, EveryDeviceCallFailedOnceInTurn)
{
    const key_case &c = GetParam();
    outcome good = good_run();
    ASSERT_EQ(good.problems, "");
    std::vector<const trace_call *> calls;
    for (const trace_call &t : good.trace)
        if (t.seq > 0) calls.push_back(&t);
    ASSERT_FALSE(calls.empty()) << "the good run made no device call";
    std::vector<plan> plans;
    for (size_t k = 0; k < calls.size(); k += static_cast<size_t>(c.stride)) {
        const trace_call &t = *calls[k];
        plans.push_back(
            {std::string(c.key) + " fails call " + std::to_string(t.seq) + ": " + t.line,
             std::string(c.board) + "fail any " + std::to_string(t.seq) + "\n", t.seq});
    }
    printf("%s: %zu device calls in %lld ms, %zu runs with one failed\n", c.title, calls.size(),
           good.key_ms, plans.size());
    std::vector<outcome> outs = run_all(plans, 3 * good.key_ms + 30000);
    for (size_t i = 0; i < plans.size(); ++i)
        EXPECT_EQ(outs[i].problems, "") << plans[i].what;
}

TEST_P(PtUnderFaults, SignalsAtRandomMomentsDuringTheTest)
{
    const key_case &c = GetParam();
    outcome good = good_run();
    ASSERT_EQ(good.problems, "");
    // Reproducible: the seed is the case's title, or RELIAB_SEED when set.
    unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(c.title));
    if (const char *s = getenv("RELIAB_SEED")) seed = static_cast<unsigned>(strtoul(s, nullptr, 0));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Within the test: up to 90% of its good run.
    long long span = std::max<long long>(good.key_ms * 9 / 10, 1);
    std::vector<plan> plans;
    for (int run = 0; run < 4; ++run) {
        plan p{std::string(c.key) + " with signals", c.board};
        int n = 1 + run % 3;
        std::vector<long long> at;
        for (int i = 0; i < n; ++i)
            at.push_back(static_cast<long long>(random() % static_cast<unsigned>(span)));
        std::sort(at.begin(), at.end());
        for (int i = 0; i < n; ++i) {
            // Apart enough that two signals of one kind are not merged while pending.
            long long when = i == 0 ? at[0] : std::max(at[i], p.signals.back().after_ms + 50);
            p.signals.push_back({when, random() % 2 ? SIGINT : SIGTERM});
            p.what +=
                " " + std::to_string(p.signals.back().sig) + "@" + std::to_string(when) + "ms";
        }
        plans.push_back(p);
    }
    std::vector<outcome> outs = run_all(plans, 3 * good.key_ms + 30000);
    for (size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(outs[i].problems, "") << plans[i].what;
        // A signal only adds its line: the test waits as long and reports what it reports
        // without one.
        EXPECT_EQ(escape_bytes(verdict_text(outs[i].key_out)),
                  escape_bytes(verdict_text(good.key_out)))
            << plans[i].what;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, PtUnderFaults, testing::ValuesIn(kKeys),
                         [](const testing::TestParamInfo<key_case> &i) { return i.param.title; });

} // namespace

namespace
{

// Regression: a signal used to cut short the wait it arrived in, so Ctrl-C during the clock
// test made a sound clock fail, and during an IR-cut pulse it shortened the pulse.
class PtWaitsUnderSignals : public testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(enter_board_namespaces(), ""); }
};

TEST_F(PtWaitsUnderSignals, ClockTestPassesWithASignalInEachOfItsWaits)
{
    pt_session r(sweep_setup());
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.wait_prompt(1));
    r.key("4");
    // The six readings are one second apart: half a second into each pause.
    for (int i = 0; i < 6; ++i) {
        timespec half{0, i == 0 ? 500000000L : 0};
        if (i > 0) half.tv_sec = 1;
        nanosleep(&half, nullptr);
        r.signal(i % 2 ? SIGTERM : SIGINT);
    }
    ASSERT_TRUE(r.wait_prompt(2)) << r.term().report();
    const std::string &out = r.term().output();
    EXPECT_NE(out.find(to_gbk("rtc测试成功")), std::string::npos) << escape_bytes(out);
    EXPECT_EQ(occurrences(out, "user_exit,sig="), 6u);
    int status = -1;
    EXPECT_TRUE(r.quit(2, &status));
    EXPECT_EQ(status, 0);
}

TEST_F(PtWaitsUnderSignals, IrcutPulseKeepsItsLengthWhenASignalArrives)
{
    pt_session r(sweep_setup());
    ASSERT_TRUE(r.started());
    ASSERT_TRUE(r.wait_prompt(1));
    r.key("9");
    timespec into_pulse{0, 200000000L};
    nanosleep(&into_pulse, nullptr);
    r.signal(SIGTERM);
    ASSERT_TRUE(r.wait_prompt(2)) << r.term().report();
    int status = -1;
    EXPECT_TRUE(r.quit(2, &status));
    std::vector<long> sets;
    for (const trace_call &c : r.trace())
        if (c.line.find(" GPIO_SET ") != std::string::npos) sets.push_back(c.ms);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_GE(sets[1] - sets[0], 500) << "high for " << sets[1] - sets[0] << " ms";
}

} // namespace

#ifdef VALGRIND_TOOL
namespace
{

// pt without the sanitizer runtime, under valgrind's memcheck: every key once, and the SD
// test without memory for its buffer (a preload that replaces malloc, which the sanitizer
// build cannot take). Any memcheck error or definite leak makes pt end with status 99.
class PtUnderMemcheck : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(enter_board_namespaces(), "");
        ASSERT_FALSE(scratch.path.empty());
        logs = scratch.path;
    }
    // The tool itself, not the valgrind launcher: the launcher is a dynamic program and would
    // take the simulated board for itself.
    void under_memcheck(plan &p) const
    {
        p.wrapper = {VALGRIND_TOOL,
                     "--error-exitcode=99",
                     "--leak-check=full",
                     "--errors-for-leak-kinds=definite",
                     "--show-leak-kinds=definite",
                     "-q",
                     "--log-file=" + logs + "/pt.%p.log"};
        p.env = {"VALGRIND_LIB=" VALGRIND_LIB, "VALGRIND_LAUNCHER=" VALGRIND_TOOL};
    }
    // What memcheck reported, all runs together.
    std::string reports() const
    {
        std::string all;
        for (const auto &f : std::filesystem::directory_iterator(logs))
            all += read_file(f.path());
        return all;
    }
    scratch_dir scratch{"reliab-memcheck"};
    std::string logs;
};

TEST_F(PtUnderMemcheck, EveryKey)
{
    std::vector<plan> plans;
    for (const key_case &c : kKeys) {
        if (std::string(c.key) == "0") continue; // the keys it runs are here on their own
        plan p{std::string(c.key) + " " + c.title, c.board};
        under_memcheck(p);
        plans.push_back(p);
    }
    std::vector<outcome> outs = run_all(plans, 180000);
    for (size_t i = 0; i < plans.size(); ++i)
        EXPECT_EQ(outs[i].problems, "") << plans[i].what;
    EXPECT_EQ(reports(), "");
}

TEST_F(PtUnderMemcheck, SdWithoutMemoryForItsBuffer)
{
    plan p{"d without memory", ""};
    under_memcheck(p);
    // The preload's own malloc, not memcheck's in its place; it hands every other request to
    // the C library's allocator, which memcheck still watches.
    p.wrapper.push_back("--soname-synonyms=somalloc=nouserintercepts");
    p.preload = {NOMEM_LIB};
    std::vector<outcome> outs = run_all({p}, 180000);
    EXPECT_EQ(outs[0].problems, "");
    EXPECT_NE(outs[0].key_out.find("<PT> ERR:sd_test_rw:no memory for the 1048576-byte buffer, "
                                   "test not run"),
              std::string::npos)
        << escape_bytes(outs[0].key_out);
    EXPECT_EQ(reports(), "");
}

} // namespace
#endif
