// Key 3: the RS-485 sends between the two hand-over commands.
#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "client_peer.h"
#include "run.h"
#include "system.h"

static const std::string FRAME_HEX = "a00000041b00af10a00000000f00af00";
static const std::string OPENED = "485设备打开成功.\n==============485测试开始==============\n";
static const std::string SENT = "RS485发送成功....\n";
static const std::string NOT_SENT = "RS485发送失败...\n";
static const std::string DONE = "==============485测试完毕==============\n";

// Hand-over lines and the calls on the port, in the order they happened.
static std::vector<trace_call> rs485_events(const std::vector<trace_call> &calls)
{
    std::vector<trace_call> out;
    for (const auto &c : calls)
        if (c.call == "handover" || c.target == "/dev/uart1") out.push_back(c);
    return out;
}

static std::string event_names(const std::vector<trace_call> &events)
{
    std::string s;
    for (const auto &e : events) {
        s += e.call + (e.call == "handover" ? " " + e.target
                       : e.request.empty()  ? ""
                                            : " " + e.request);
        if (e.call == "write") s += " " + e.field("len") + " " + e.field("hex");
        bool fd = e.call == "open" && !e.result.empty() && e.result[0] != '-';
        s += " = " + (fd ? std::string("fd") : e.result) + "\n";
    }
    return s;
}

struct rs485_case {
    const char *name;
    const char *scenario;
    const char *sends; // the five send lines and results, as the trace shows them
    int failures;
};

class PtHwRs485 : public PtHw, public ::testing::WithParamInterface<rs485_case>
{
};

TEST_P(PtHwRs485, SendsAndCounts)
{
    const rs485_case &c = GetParam();
    pt_result r = run(c.scenario[0] ? scenario(c.scenario) : "", {"3"});
    std::vector<std::string> results;
    std::string lines, writes;
    for (const char *p = c.sends; *p;) {
        const char *e = strchr(p, ',');
        std::string res = e ? std::string(p, e) : std::string(p);
        bool ok = res == "16";
        lines += ok ? SENT : NOT_SENT;
        writes += "write 16 " + FRAME_HEX + " = " + (res == "-1" ? "-1 EIO" : res) + "\n";
        results.push_back(res);
        p = e ? e + 1 : p + strlen(p);
    }
    EXPECT_KEY_OUTPUT(r, 0,
                      OPENED + lines + DONE + "测试总计:错误次数" + std::to_string(c.failures) +
                          "\n" + (c.failures == 0 ? "!!!485测试全部成功!!!\n" : ""));
    auto ev = rs485_events(r.calls);
    EXPECT_EQ(event_names(ev), "handover 0 = 0\nopen = fd\nioctl UART_SET_LINE = 0\n" + writes +
                                   "close = 0\nhandover 1 = 0\n")
        << summary(r.calls);
    ASSERT_EQ(ev.size(), 10u);
    EXPECT_EQ(ev[1].field("flags"), "0x2");
    EXPECT_EQ(ev[2].field("words"), "9600,3,0,0,0");
    EXPECT_EQ(ev[0].field("args"), "1");
    EXPECT_GE(gap_ms(ev[0], ev[1]), 950); // 1 s after the release
    EXPECT_GE(gap_ms(ev[8], ev[9]), 950); // 1 s before the retake
    for (size_t k = 0; k < 5; ++k) {
        // Two seconds after each good send, none after a failed one.
        long gap = gap_ms(ev[3 + k], ev[4 + k]);
        if (results[k] == "16")
            EXPECT_GE(gap, 1900) << "send " << k + 1;
        else
            EXPECT_LT(gap, 900) << "send " << k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PtHwRs485,
    ::testing::Values(rs485_case{"AllGood", "", "16,16,16,16,16", 0},
                      rs485_case{"FirstFails", "uart_first_fails", "-1,16,16,16,16", 1},
                      rs485_case{"PartialWrites", "uart_partial", "15,1,16,16,16", 2},
                      rs485_case{"AllFail", "uart_all_fail", "-1,-1,-1,-1,-1", 5}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(PtHw, Rs485PortMissingStillHandsBack)
{
    pt_result r = run(scenario("no_uart"), {"3"});
    EXPECT_KEY_OUTPUT(r, 0, "RS485设备不存在\n");
    auto ev = rs485_events(r.calls);
    EXPECT_EQ(event_names(ev), "handover 0 = 0\nopen = -1 ENOENT\nhandover 1 = 0\n");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_GE(gap_ms(ev[0], ev[2]), 1900);
}

// A signal that ends pt while the main application has let go of the port (a dropped line,
// Ctrl-\, the reader of pt's output gone): the port is closed and handed back, then pt ends by
// that very signal.
struct handback_case {
    const char *name;
    int sig;
    const char *raised_by; // "hang-up", "typed" (Ctrl-\), or "kill"
    bool port_open;        // the signal comes after the first send, else before the port opens
};

class PtHwRs485Signal : public PtHw, public ::testing::WithParamInterface<handback_case>
{
};

TEST_P(PtHwRs485Signal, PortHandedBackBeforePtEnds)
{
    const handback_case &c = GetParam();
    rlimit no_core = {0, 0}; // SIGQUIT's default action dumps core: not here
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    pt_session s(dir, hw_setup());
    ASSERT_TRUE(s.press("3"));
    const std::string trace = dir.file("trace.txt");
    if (c.port_open)
        ASSERT_TRUE(s.wait_output(gbk_tty(SENT))) << show(s.out());
    else
        ASSERT_TRUE(
            s.wait_for([&] { return read_file(trace).find(" handover 0 ") != std::string::npos; }));
    long long at = monotonic_ms();
    if (std::string(c.raised_by) == "hang-up")
        s.hang_up();
    else if (std::string(c.raised_by) == "typed")
        s.send("\x1c");
    else
        s.signal(c.sig);
    int status = -2, sig = 0;
    ASSERT_TRUE(s.wait_end(&status, &sig)) << show(s.out());
    EXPECT_EQ(sig, c.sig) << "status " << status;
    auto calls = parse_trace(read_file(trace));
    auto ev = rs485_events(calls);
    EXPECT_EQ(event_names(ev), c.port_open ? "handover 0 = 0\nopen = fd\nioctl UART_SET_LINE = 0\n"
                                             "write 16 " +
                                                 FRAME_HEX + " = 16\nclose = 0\nhandover 1 = 0\n"
                                           : std::string("handover 0 = 0\nhandover 1 = 0\n"))
        << summary(calls);
    ASSERT_FALSE(ev.empty());
    EXPECT_GE(ev.back().ms, at);
    EXPECT_EQ(ev.back().field("args"), "1");
}

INSTANTIATE_TEST_SUITE_P(, PtHwRs485Signal,
                         ::testing::Values(handback_case{"HangUp", SIGHUP, "hang-up", true},
                                           handback_case{"CtrlBackslash", SIGQUIT, "typed", true},
                                           handback_case{"Sighup", SIGHUP, "kill", true},
                                           handback_case{"Sigpipe", SIGPIPE, "kill", true},
                                           handback_case{"Sigusr1", SIGUSR1, "kill", true},
                                           handback_case{"Sigusr2", SIGUSR2, "kill", true},
                                           handback_case{"Sigalrm", SIGALRM, "kill", true},
                                           handback_case{"HangUpBeforeThePortOpens", SIGHUP,
                                                         "hang-up", false}),
                         [](const auto &tp) { return std::string(tp.param.name); });

// A signal while a hand-over command runs. Ctrl-C and SIGTERM only add their line: the test goes
// on as without them. A signal that ends pt waits for a release still running, or the release
// would land after the retake and keep the port from the main application.
struct held_case {
    const char *name;
    const char *held; // the argument of the command that takes its time
    int sig;
    bool ends_pt;
};

class PtHwRs485Held : public PtHw, public ::testing::WithParamInterface<held_case>
{
};

TEST_P(PtHwRs485Held, SignalWhileTheCommandRuns)
{
    const held_case &c = GetParam();
    rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    pt_setup setup = hw_setup();
    setup.env = {std::string("PT_HW_HANDOVER_HOLD=") + c.held + ":800"};
    pt_session s(dir, setup);
    ASSERT_TRUE(s.press("3"));
    const std::string trace = dir.file("trace.txt");
    const std::string holding = std::string(" holding ") + c.held + " ";
    ASSERT_TRUE(s.wait_for([&] { return read_file(trace).find(holding) != std::string::npos; }));
    s.signal(c.sig);
    if (c.ends_pt) {
        int status = -2, sig = 0;
        ASSERT_TRUE(s.wait_end(&status, &sig)) << show(s.out());
        EXPECT_EQ(sig, c.sig) << "status " << status;
        EXPECT_EQ(event_names(rs485_events(parse_trace(read_file(trace)))),
                  "handover 0 = 0\nhandover 1 = 0\n");
        return;
    }
    pt_result r = s.finish();
    EXPECT_EQ(r.problem, "") << show(r.out);
    const std::string line = "user_exit,sig=" + std::to_string(c.sig) + "\r\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << show(r.out);
    std::string writes;
    for (int k = 0; k < 5; ++k)
        writes += "write 16 " + FRAME_HEX + " = 16\n";
    EXPECT_EQ(event_names(rs485_events(r.calls)),
              "handover 0 = 0\nopen = fd\nioctl UART_SET_LINE = 0\n" + writes +
                  "close = 0\nhandover 1 = 0\n")
        << summary(r.calls);
}

INSTANTIATE_TEST_SUITE_P(, PtHwRs485Held,
                         ::testing::Values(held_case{"CtrlCDuringRelease", "0", SIGINT, false},
                                           held_case{"CtrlCDuringRetake", "1", SIGINT, false},
                                           held_case{"SigtermDuringRelease", "0", SIGTERM, false},
                                           held_case{"HangUpDuringRelease", "0", SIGHUP, true},
                                           held_case{"QuitDuringRelease", "0", SIGQUIT, true}),
                         [](const auto &tp) { return std::string(tp.param.name); });

// The installed command links on PATH and the simulated main application on the command port:
// it must see the release before the port is opened and the retake after it is closed.
TEST_F(PtHw, Rs485HandsThePortOverThroughCamdiag)
{
    camcore_peer camcore;
    std::string why;
    ASSERT_TRUE(camcore.start({}, why)) << why;
    pt_setup setup; // the installed command links, not the stand-in
    setup.path_dirs = {STAGE_BIN};
    pt_session s(dir, setup);
    ASSERT_TRUE(s.press("3"));
    // When each request reached the application, on the trace's clock.
    long long seen[2] = {-1, -1};
    const std::string request = "setSerial485Status code=112";
    s.wait_for([&] {
        std::string log = camcore.log();
        size_t first = log.find(request);
        if (seen[0] < 0 && first != std::string::npos) seen[0] = monotonic_ms();
        if (seen[1] < 0 && first != std::string::npos &&
            log.find(request, first + 1) != std::string::npos)
            seen[1] = monotonic_ms();
        // Stop at the next prompt at the latest: the test is over by then.
        size_t prompt = s.out().find(prompt_bytes());
        return seen[1] >= 0 || (prompt != std::string::npos &&
                                s.out().find(prompt_bytes(), prompt + 1) != std::string::npos);
    });
    pt_result r = s.finish();
    EXPECT_EQ(r.problem, "") << show(r.out) << show(r.err);
    // {17, 112, 2} and the record {5, "0"}, then the same with "1"; nothing else.
    const std::string release("\0\0\0\x11\0\0\0\x70\0\0\0\x02\0\0\0\x05"
                              "0",
                              17);
    const std::string retake("\0\0\0\x11\0\0\0\x70\0\0\0\x02\0\0\0\x05"
                             "1",
                             17);
    EXPECT_EQ(hex(camcore.sent()), hex(release + retake)) << camcore.log();
    auto port = on_path(r.calls, "/dev/uart1");
    ASSERT_EQ(port.size(), 8u) << summary(r.calls);
    EXPECT_EQ(port[0].call, "open");
    EXPECT_EQ(port[7].call, "close");
    ASSERT_GE(seen[0], 0);
    ASSERT_GE(seen[1], 0);
    EXPECT_LT(seen[0], port[0].ms) << "release seen after the port was opened";
    EXPECT_GT(seen[1], port[7].ms) << "retake seen before the port was closed";
    for (size_t k = 2; k < 7; ++k)
        EXPECT_EQ(port[k].field("len"), "16");
    // camdiag's replies land on pt's terminal around the test's own lines.
    EXPECT_KEY_OUTPUT(r, 0,
                      "rs485 released\n" + OPENED + repeat(SENT, 5) + DONE +
                          "测试总计:错误次数0\n!!!485测试全部成功!!!\nrs485 taken back\n");
}
