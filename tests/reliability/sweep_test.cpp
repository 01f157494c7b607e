// Every command name with a set of awkward word lists, run as the installed camdiag against
// sim/camcore: each run must end with a status its command allows (never a signal, never
// 128 or above), and what reaches the command port must be nothing or one well-formed
// frame of exactly the form the command's row gives. The client's own tests fix the texts.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "client_peer.h"
#include "command.h"
#include "frame_check.h"
#include "root.h"

namespace
{

struct variant {
    const char *title;
    std::vector<std::string> words;
};

std::vector<std::string> numbered(int n)
{
    std::vector<std::string> w;
    for (int i = 1; i <= n; ++i)
        w.push_back(std::to_string(i));
    return w;
}

const std::vector<variant> &variants()
{
    static const std::string k10k(10000, '9');
    static const std::vector<variant> v = {
        {"none", {}},
        {"one", {"1"}},
        {"three", numbered(3)},
        {"four", numbered(4)},
        {"twenty", numbered(20)},
        {"empty word", {""}},
        {"three empty words", {"", "", ""}},
        {"non-numeric", {"abc"}},
        {"non-numeric mix", {"x1", "two words", "\t"}},
        {"negative", {"-1"}},
        {"negative beyond 32 bits", {"-99999999999999999999"}},
        {"huge", {"99999999999999999999"}},
        {"wraps at 32 bits", {"4294967297"}},
        {"10,000 digits", {k10k}},
        {"10,000 letters", {std::string(10000, 'x')}},
        {"long second word", {"1", std::string(10000, 'y')}},
        {"two long words", {std::string(10000, 'a'), std::string(10000, 'b')}},
        {"option words, huge and long values",
         {"-l", "99999999999999999999", "-m", std::string(10000, 'm'), "-d", ""}},
        {"help option", {"-h"}},
    };
    return v;
}

// One way a run may end: its exit status and the frame sent (none: nothing may arrive).
struct outcome {
    int status;
    std::optional<std::string> frame;
    bool header_only = false; // option blocks: length, code and count word are compared
};

using outcomes = std::vector<outcome>;

const outcome kNothing0{0, std::nullopt};
const outcome kNothing255{255, std::nullopt};

// An argument-record frame, or the refusal of one that would not fit the frame area.
outcome records(const command &c, uint32_t count, const std::vector<std::string> &texts)
{
    std::string f = arg_frame(static_cast<uint32_t>(c.code), count, texts);
    if (f.size() > frame_check::kArea) return kNothing255;
    return {0, f};
}

std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// The words that fit, each with its zero byte; the count word counts them all.
std::string word_list(const command &c, const std::vector<std::string> &argv)
{
    std::string payload;
    for (const std::string &w : argv) {
        if (frame_check::kHeader + payload.size() + w.size() >= frame_check::kArea) break;
        payload += w;
        payload += '\0';
    }
    return be32(static_cast<uint32_t>(frame_check::kHeader + payload.size())) +
           be32(static_cast<uint32_t>(c.code)) + be32(static_cast<uint32_t>(argv.size())) + payload;
}

outcomes argument_request(const command &c, rule how, const std::vector<std::string> &w)
{
    const arg_rule &r = rule_of(how);
    size_t n = w.size();
    if (n > static_cast<size_t>(kMaxArgs)) return {kNothing0};
    if (r.count == arity::AT_LEAST_ONE && n == 0) return {kNothing255};
    if (r.count == arity::EXACTLY_ONE && n != 1) return {kNothing0};
    if (r.count == arity::ONE_OR_LINES && n != 1) return {kNothing255};
    if (n == 0) return {kNothing0};
    outcome sent = records(c, static_cast<uint32_t>(n + 1), w);
    // Whether the first word passes its check is the business of the client's own tests.
    if (r.first == check::NO_CHECK || !sent.frame) return {sent};
    return {sent, kNothing255};
}

outcome option_block(const command &c)
{
    std::string header = arg_frame(static_cast<uint32_t>(c.code), 1, {std::string(32, '\1')});
    return {0, header, true};
}

outcomes allowed(const command &c, const std::vector<std::string> &w)
{
    size_t n = w.size();
    uint32_t all = static_cast<uint32_t>(n + 1);
    const outcome plain{0, plain_frame(static_cast<uint32_t>(c.code))};
    if (c.cls == cmd_class::PLAIN) return {plain};
    if (c.cls == cmd_class::ARG) return argument_request(c, c.how, w);
    switch (c.how) {
    case rule::DSP_STATUS:
        if (n == 0) return {plain};
        if (n > 3) return {kNothing0};
        return {records(c, all, w)};
    case rule::PLAIN_OR_ARGS:
        if (n == 0) return {plain};
        return argument_request(c, rule::NONE, w);
    case rule::DM365: return argument_request(c, rule::NONE, w);
    case rule::OUTPUT_OPEN: return {kNothing255}; // standard output is a pipe here
    case rule::READ_SENSOR:
        if (n != 1) return {kNothing0};
        return {records(c, 1, w)};
    case rule::WRITE_SENSOR:
        if (n != 2) return {kNothing0};
        return {records(c, 1, {w[0] + ":" + w[1]})};
    case rule::IPZOOM:
        if (n == 0) return {kNothing0};
        return {records(c, all, {w[0]})};
    case rule::MCU_STATE:
        if (n < 1 || n > 2) return {kNothing0};
        return {records(c, all, w)};
    case rule::SET_DEBUG:
        if (n > 6) return {kNothing0};
        return {option_block(c)};
    case rule::MOTION_TEST:
        if (n > 2) return {kNothing0};
        return {option_block(c)};
    case rule::DEBUG_QUERY:
        if (n == 0) return {plain};
        return {kNothing0};
    case rule::WORD_LIST: {
        std::vector<std::string> argv = {c.name};
        argv.insert(argv.end(), w.begin(), w.end());
        return {{0, word_list(c, argv)}};
    }
    case rule::HELP:
    case rule::TASK_SHOW: return {kNothing0};
    case rule::CHECK_RS232: return {kNothing255}; // words, or no database in this root
#define RULE CAMDIAG_ARG_RULE_ROW
#include "rules.def"
#undef RULE
        break; // an argument rule on a row that is not of class ARG
    }
    ADD_FAILURE() << c.name << ": row form unknown to the sweep";
    return {};
}

bool matches(const outcome &o, int status, const std::string &sent)
{
    if (o.status != status) return false;
    if (!o.frame) return sent.empty();
    if (o.header_only)
        return sent.size() == o.frame->size() && sent.compare(0, 16, *o.frame, 0, 16) == 0;
    return sent == *o.frame;
}

std::string describe(const std::vector<std::string> &argv)
{
    std::string s;
    for (const std::string &a : argv)
        s += (s.empty() ? "" : " ") +
             (a.size() > 24 ? a.substr(0, 8) + "...(" + std::to_string(a.size()) + ")"
                            : "'" + a + "'");
    return s;
}

class Sweep : public testing::TestWithParam<size_t>
{
};

TEST_P(Sweep, EveryRunEndsAsItsRowAllowsAndSendsOnlyWellFormedFrames)
{
    const command &c = kCommands[GetParam()];
    ASSERT_EQ(enter_private_root(), "");
    ASSERT_EQ(fresh_program_dirs(), "");
    camcore_peer peer;
    std::string why;
    ASSERT_TRUE(peer.start({}, why)) << why;
    size_t seen = 0;
    for (const variant &v : variants()) {
        std::vector<std::string> argv = {c.name};
        argv.insert(argv.end(), v.words.begin(), v.words.end());
        SCOPED_TRACE(std::string(v.title) + ": " + describe(argv));
        run_result r = run_camdiag(argv);
        std::string dump = peer.sent();
        std::string sent = dump.substr(seen);
        seen = dump.size();

        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        // 0 or -1; a status from 128 up would be a shell's report of a signal.
        EXPECT_TRUE(r.status == 0 || r.status == 255) << r.status;
        if (!sent.empty()) {
            const char *fault =
                frame_check::fault(reinterpret_cast<const uint8_t *>(sent.data()), sent.size());
            EXPECT_EQ(fault, nullptr) << fault << ": " << hex(sent.substr(0, 64));
        }
        bool ok = false;
        for (const outcome &o : allowed(c, v.words))
            ok = ok || matches(o, r.status, sent);
        EXPECT_TRUE(ok) << "status " << r.status << ", sent " << hex(sent.substr(0, 80))
                        << "\nstdout: " << r.out.substr(0, 300);
    }
    drop_program_dirs();
}

INSTANTIATE_TEST_SUITE_P(AllCommands, Sweep, testing::Range<size_t>(0, kCommandCount),
                         [](const testing::TestParamInfo<size_t> &i) {
                             return std::string(kCommands[i.param].name);
                         });

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    register_private_network();
    return RUN_ALL_TESTS();
}
