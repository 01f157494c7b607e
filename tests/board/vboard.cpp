/*
 * Drives the board runner for the tests in two ways: interactively through board_session on a
 * pseudo-terminal, or in one go through board_run. A session has to be started first; key and
 * leave_pt then each wait for pt's prompt before typing, and at_prompt_ remembers whether the last
 * wait already consumed that prompt. Raw console bytes are matched as GBK and turned into UTF-8
 * only when text is handed to a test. The remaining helpers prepare card images and pick apart
 * files and printed text.
 */
#include "vboard.h"

#include <cstdlib>
#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"

namespace
{

const std::string top = BOARD_TOP_DIR;
const std::string runner = top + "/tools/board";

// The prompt as the console sends it: matching is done on raw bytes, before from_board converts
// anything.
std::string gbk_prompt()
{
    return to_gbk("请选择测试项(默认值=0): ");
}

// `tools/board run OPTIONS -- sh -c SCRIPT`
std::vector<std::string> run_argv(const std::vector<std::string> &options,
                                  const std::string &script)
{
    std::vector<std::string> argv = {runner, "run"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The script stays a single argument, so the shell after -- parses it whole.
    argv.insert(argv.end(), {"--", "sh", "-c", script});
    return argv;
}

} // namespace

std::string board_missing()
{
    struct stat st;
    for (const char *f : {"/build/vboard/zImage", "/build/vboard/base.cpio",
                          "/build/armv5te/sim/camcore/camcore"}) {
        if (stat((top + f).c_str(), &st) != 0)
            return top + f + " is not built (tools/test-board builds it)";
    }
    return "";
}

std::string from_board(const std::string &raw)
{
    std::string in = raw;
    std::erase(in, '\r');
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    // Two GBK bytes become at most three UTF-8 bytes and ASCII stays one, so twice the input is
    // enough: 10 bytes get room for 36.
    std::string out(in.size() * 2 + 16, '\0');
    char *src = in.data();
    size_t left = in.size();
    char *dst = out.data();
    size_t room = out.size();
    while (left > 0) {
        // iconv moves src and dst past what it converted even when it fails, so src then points at
        // the offending byte and the loop resumes after it.
        if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) {
            // A byte that is not GBK is kept as it is, so that nothing disappears unseen.
            if (room == 0) break;
            *dst++ = *src++;
            --left;
            --room;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

bool make_card(const std::string &kind, const std::string &image)
{
    run_result r = run_program(runner, {runner, "card", kind, image});
    return r.status == 0;
}

board_session::~board_session() = default;

bool board_session::start(const std::vector<std::string> &options, const std::string &script,
                          const std::vector<std::string> &env)
{
    pty_options opt;
    opt.timeout_ms = 120000;
    opt.env = env;
    if (!pty.start(runner, run_argv(options, script), opt)) {
        problem = "the runner did not start";
        return false;
    }
    return true;
}

bool board_session::prompt(const std::string &what)
{
    // The previous key already read this prompt; waiting again would run into the timeout, since
    // pt prints no second one.
    if (at_prompt_) return true;
    if (!pty.expect(gbk_prompt(), nullptr, 120000)) {
        if (problem.empty()) problem = "no prompt before " + what;
        return false;
    }
    return true;
}

std::string board_session::key(const std::string &k, int timeout_s, int enter_after_ms)
{
    if (!prompt("key " + k)) return "";
    // pt pauses 100 ms after its prompt before it takes the terminal out of line mode; a key
    // typed during the pause is echoed by the terminal as well as by pt.
    pty.drain(400);
    pty.send(k + "\r");
    std::string printed;
    if (enter_after_ms > 0) {
        printed = pty.drain(enter_after_ms);
        pty.send("\r");
    }
    std::string rest;
    // On a match the flag spares the next key its wait; on a timeout it stays false and the text
    // returned may be incomplete.
    at_prompt_ = pty.expect(gbk_prompt(), &rest, timeout_s * 1000);
    printed += rest;
    if (!at_prompt_ && problem.empty()) problem = "no prompt after key " + k;
    printed = from_board(printed);
    // Drops one of two echoes: for key 0, "0\n0\nresult" becomes "0\nresult".
    if (printed.rfind(k + "\n" + k + "\n", 0) == 0) printed.erase(0, k.size() + 1);
    return printed;
}

std::string board_session::finish(int *status, int timeout_s)
{
    size_t from = pty.cursor();
    if (!pty.wait_exit(status, nullptr, timeout_s * 1000)) problem = "the runner did not end";
    pty.drain(200);
    return from_board(pty.output().substr(from));
}

std::string board_session::quit(int *status, int timeout_s)
{
    // Without a prompt nothing is typed and *status is left untouched.
    if (!leave_pt()) return "";
    return finish(status, timeout_s);
}

bool board_session::leave_pt()
{
    if (!prompt("q")) return false;
    pty.drain(400);
    // The q uses up the prompt, so a later key has to wait for a new one.
    at_prompt_ = false;
    pty.send("q\r");
    return true;
}

board_result board_run(const std::vector<std::string> &options, const std::string &script,
                       int timeout_s, const std::vector<std::string> &env)
{
    run_options opt;
    opt.timeout_s = timeout_s;
    opt.env = env;
    run_result r = run_program(runner, run_argv(options, script), opt);
    board_result b;
    b.status = r.status;
    b.timed_out = r.timed_out;
    b.out = r.out;
    // Only carriage returns go; unlike a session's text, this output is not converted from GBK.
    std::erase(b.out, '\r');
    b.err = r.err;
    return b;
}

std::string tarball_in(const std::string &dir)
{
    std::string found;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        // A file named just ".tar.gz" does not count, and with several matches the last one
        // readdir yields wins.
        if (n.size() > 7 && n.substr(n.size() - 7) == ".tar.gz") found = dir + "/" + n;
    }
    if (d) closedir(d);
    return found;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &part)
{
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos) found.push_back(line);
        // Steps over the newline, so text ending in one gives no extra empty line.
        at = end + 1;
    }
    return found;
}

std::string between(const std::string &text, const std::string &begin, const std::string &end)
{
    size_t a = text.find(begin + "\n");
    if (a == std::string::npos) return "";
    a += begin.size() + 1;
    // Searching from the newline that closes the begin line lets an empty section match: in
    // "A\nB\n" a is 2 and b is 1, which gives "". In "A\nx\nB" b is 3 and the result is "x\n".
    size_t b = text.find("\n" + end, a - 1);
    if (b == std::string::npos) return "";
    return b < a ? "" : text.substr(a, b + 1 - a);
}

std::string card_file(const std::string &image, bool partitioned, const std::string &name, bool *ok)
{
    scratch_dir dir("board");
    std::string out = dir.file("copy");
    // mtools takes @@1M as a byte offset into the image, here where the partition's file system
    // begins.
    std::string target = image + (partitioned ? "@@1M" : "");
    run_options opt;
    opt.env = {"MTOOLS_SKIP_CHECK=1"};
    run_result r =
        run_program("/usr/bin/mcopy", {"mcopy", "-n", "-i", target, "::" + name, out}, opt);
    *ok = r.status == 0;
    // On failure the caller gets mcopy's error text in place of the contents, so *ok must be
    // checked first.
    return *ok ? read_file(out) : r.err;
}
