/*
 * Sets up the surroundings of a simulated run and turns its output and trace into values a test
 * can compare. The files written for a run yield environment variables, which start_pt joins with
 * the preload list and the caller's options before it starts the program. Expected texts are
 * converted to GBK and given terminal line ends, to match raw terminal bytes. After a run, the
 * trace text is parsed into records, which can be filtered by call or flattened into one text
 * without times.
 */
#include "board.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "ns.h"
#include "run.h"

// The order matters: the mounts have to be private before the tmpfs goes onto /mnt, or it would be
// mounted for other processes too. The first error stops the rest and is returned.
std::string enter_board_namespaces()
{
    std::string err = enter_private_mounts();
    if (err.empty()) err = mount_tmpfs("/mnt");
    if (err.empty()) err = enter_private_network();
    return err;
}

std::string board_preload(const std::vector<std::string> &more, bool sanitizer_first)
{
    std::string preload = SIM_BOARD_LIB;
    // A program that carries the sanitizer runtime wants it first in the list.
    const std::string runtime = SANITIZER_PRELOAD;
    // The list is joined with colons, as runtime:board:more. An empty runtime is left out, so the
    // list does not begin with a bare colon.
    if (sanitizer_first && !runtime.empty()) preload = runtime + ":" + preload;
    for (const std::string &p : more)
        preload += ":" + p;
    return preload;
}

std::vector<std::string> board_files(const std::string &dir, const std::string &scenario_text,
                                     bool with_card)
{
    std::vector<std::string> vars;
    // Without a directory nothing is written and no variable is set.
    if (dir.empty()) return vars;
    const std::string scenario = dir + "/scenario.txt", card = dir + "/card";
    // Written even when empty, for tests that name the file themselves.
    FILE *f = fopen(scenario.c_str(), "w");
    if (f != nullptr) {
        fputs(scenario_text.c_str(), f);
        fclose(f);
    }
    if (!scenario_text.empty()) vars.push_back("SIM_BOARD_SCENARIO=" + scenario);
    vars.push_back("SIM_BOARD_TRACE=" + dir + "/trace.txt");
    if (with_card) {
        mkdir(card.c_str(), 0755);
        vars.push_back("SIM_BOARD_CARD=" + card);
    }
    return vars;
}

// The base class is built before vars_, so path is already set when board_files uses it.
board_dir::board_dir(const std::string &scenario_text, bool with_card)
    : scratch_dir("pt_board"), vars_(board_files(path, scenario_text, with_card))
{
}

std::vector<std::string> board_dir::env() const
{
    std::vector<std::string> env = vars_;
    env.push_back("LD_PRELOAD=" + board_preload());
    return env;
}

std::string board_dir::trace_text() const
{
    return read_file(trace());
}

bool start_pt(pty_session &term, const std::vector<std::string> &board_vars, pty_options opt,
              const std::vector<std::string> &preload, const std::vector<std::string> &wrapper)
{
    std::vector<std::string> env = board_vars;
    env.push_back("LD_PRELOAD=" + board_preload(preload, wrapper.empty()));
    env.insert(env.end(), opt.env.begin(), opt.env.end());
    opt.env = env;
    const std::string exe = std::string(STAGE_BIN) + "/pt";
    if (wrapper.empty()) return term.start(exe, {"pt"}, opt);
    std::vector<std::string> argv = wrapper;
    // The program becomes the wrapper's last argument: a wrapper {"/bin/w", "-q"} runs as /bin/w
    // -q followed by the full path of pt.
    argv.push_back(exe);
    return term.start(wrapper[0], argv, opt);
}

std::string gbk(const std::string &utf8)
{
    bool ok = false;
    std::string out = to_gbk(utf8, &ok);
    return ok ? out : "<not convertible: " + utf8 + ">";
}

std::string tty(const std::string &text)
{
    return onlcr(text);
}

// Converting first is harmless to the line ends: the second byte of a GBK character is 0x40 or
// higher, so it is never mistaken for a line feed.
std::string gbk_tty(const std::string &utf8)
{
    return tty(gbk(utf8));
}

const char kPromptUtf8[] = "\n请选择测试项(默认值=0): ";

const std::string &prompt_bytes()
{
    static const std::string p = gbk_tty(kPromptUtf8);
    return p;
}

// The search moves on by one character, so "aa" is found twice in "aaa".
size_t occurrences(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

termios raw_of(const termios &t)
{
    termios r = t;
    r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    r.c_cc[VMIN] = 1;
    return r;
}

// The first match wins; a missing key and an empty value both give an empty string.
std::string trace_call::field(const std::string &key) const
{
    for (const auto &f : fields)
        if (f.first == key) return f.second;
    return "";
}

std::vector<trace_call> parse_trace(const std::string &text)
{
    std::vector<trace_call> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        trace_call c;
        size_t sp = line.find(' ');
        c.line = sp == std::string::npos ? line : line.substr(sp + 1);
        std::string left = line;
        // The last " = " splits off the result: "12 3 write /dev/x len=4 = 4" leaves "12 3 write
        // /dev/x len=4" and the result "4". Pairs such as len=4 have no spaces around their sign
        // and stay in the left part.
        size_t eq = line.rfind(" = ");
        if (eq != std::string::npos) {
            left = line.substr(0, eq);
            c.result = line.substr(eq + 3);
        }
        std::istringstream words(left);
        std::string w;
        words >> c.ms >> c.seq >> c.call;
        std::vector<std::string> plain;
        while (words >> w) {
            size_t kv = w.find('=');
            if (kv != std::string::npos && kv > 0)
                c.fields.emplace_back(w.substr(0, kv), w.substr(kv + 1));
            else
                plain.push_back(w);
        }
        if (!plain.empty()) c.target = plain[0];
        if (plain.size() > 1) c.request = plain[1];
        // Joins all words that are not KEY=VALUE pairs, target and request included; summary
        // relies on this to print the target.
        for (const auto &p : plain)
            c.words += (c.words.empty() ? "" : " ") + p;
        calls.push_back(c);
    }
    return calls;
}

std::vector<trace_call> calls_of(const std::vector<trace_call> &calls, const std::string &call,
                                 const std::string &request)
{
    std::vector<trace_call> out;
    for (const auto &c : calls)
        if (c.call == call && (request.empty() || c.request == request)) out.push_back(c);
    return out;
}

// Times and sequence numbers are left out so that two runs making the same calls compare equal.
// Pairs come after the plain words, wherever they stood in the trace line.
std::string summary(const std::vector<trace_call> &calls)
{
    std::string s;
    for (const auto &c : calls) {
        if (c.call == "start" || c.call == "end") continue;
        s += c.call + " " + c.words;
        for (const auto &f : c.fields)
            s += " " + f.first + "=" + f.second;
        if (!c.result.empty()) s += " = " + c.result;
        s += "\n";
    }
    return s;
}
