/*
 * Runs pt in a pseudo-terminal on a board described by a scenario, types menu keys and collects
 * what came back. A session sets up the scratch directory and environment, sends each key only
 * after the prompt due for it, then quits and cuts the terminal output into one piece per key. The
 * device trace is read at the end. All waits share one deadline, and the first steps that fail
 * leave a problem text which later steps check, so callers get a result to inspect and no
 * exception.
 */
#include "pt_sim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pty_session.h"
#include "run.h"

// Makes GBK and control bytes readable in failure messages. A newline is shown as an escape and
// also breaks the line, so differences line up; a backslash becomes \x5c and cannot be mistaken
// for an escape.
std::string show(const std::string &bytes)
{
    std::string s;
    char b[8];
    // The unsigned type matters: a sign-extended byte above 0x7f would print as eight hex digits
    // and be cut short by the buffer.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            s += "\\n\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

pt_session::pt_session(const scratch_dir &dir, const pt_setup &setup) : dir_(dir), setup_(setup)
{
    deadline_ms_ = monotonic_ms() + setup.timeout_s * 1000LL;
    if (dir.path.empty()) {
        problem_ = "no scratch directory";
        return;
    }
    pty_options opt;
    opt.stderr_pipe = true;
    const std::vector<std::string> board = board_files(dir.path, setup.scenario, setup.card);
    std::string path;
    for (const auto &d : setup.path_dirs)
        path += d + ":";
    if (setup.handover_log) {
        mkdir(dir.file("bin").c_str(), 0755);
        if (!link_command(PT_HW_HANDOVER_BIN, dir.file("bin/setSerial485Status")))
            problem_ = "symlink of the hand-over stand-in failed";
        path += dir.file("bin") + ":";
        opt.env.push_back("PT_HW_HANDOVER_LOG=" + dir.file("trace.txt"));
    }
    for (const auto &e : setup.env)
        opt.env.push_back(e);
    // The terminal helper adds to this process's environment: PATH itself is set here (each
    // test case is a process of its own, and nothing in it looks PATH up).
    const char *host_path = getenv("PATH");
    setenv("PATH", (path + (host_path ? host_path : "/usr/bin:/bin")).c_str(), 1);
    // A preload inherited from the caller's environment must not reach pt; the test's own is
    // handed to start_pt.
    unsetenv("LD_PRELOAD");

    if (!start_pt(term_, board, opt, setup.preload))
        problem_ = std::string("pt did not start: ") + strerror(errno);
}

pt_session::~pt_session()
{
    // pt's children (the shell of a hand-over command) share its process group.
    if (term_.pid() > 0 && !ended_) kill(-term_.pid(), SIGKILL);
}

// Never negative, so 0 means that the session's shared deadline has passed.
int pt_session::left_ms() const
{
    long long left = deadline_ms_ - monotonic_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool pt_session::wait_until(const std::function<bool()> &done)
{
    // The condition is tested before the clock, so something already true succeeds even with no
    // time left. A false result without timed_out_ set means that pt exited first.
    while (!done()) {
        if (left_ms() == 0) {
            timed_out_ = true;
            return false;
        }
        term_.drain(10);
        // pt gone: nothing more will come.
        int status;
        if (term_.wait_exit(&status, nullptr, 0)) return done();
    }
    return true;
}

bool pt_session::wait_prompt(int n)
{
    if (!problem_.empty()) return false;
    const std::string prompt = prompt_bytes();
    // Prompts are counted over the whole output, so n is the total since the start and not the
    // number of new ones.
    if (!wait_until([&] { return occurrences(term_.output(), prompt) >= static_cast<size_t>(n); }))
        return false;
    if (term_.wait_raw(left_ms())) return true;
    timed_out_ = left_ms() == 0;
    return false;
}

bool pt_session::wait_output(const std::string &bytes, size_t from)
{
    return wait_until([&] { return term_.output().find(bytes, from) != std::string::npos; });
}

void pt_session::send(const std::string &bytes)
{
    term_.send(bytes);
}

bool pt_session::press(const std::string &key)
{
    // With two keys already sent, the third waits for prompt 3, which appears only once the second
    // key's test has ended. A key is recorded after it is sent, so a failed press adds nothing for
    // finish to look for.
    if (!wait_prompt(static_cast<int>(keys_.size()) + 1)) return false;
    send(key + "\n");
    keys_.push_back(key);
    return true;
}

bool pt_session::wait_end(int *status, int *sig)
{
    if (!term_.wait_exit(status, sig, left_ms())) return false;
    // Once the exit status has been collected the process id may be reused, so the destructor must
    // no longer signal it.
    ended_ = true;
    return true;
}

pt_result pt_session::finish()
{
    pt_result r;
    r.card_dir = dir_.file("card");
    if (problem_.empty()) {
        // The quit key goes out only when the last test has returned to the menu; otherwise the
        // wait below covers pt ending by itself or running out of time.
        if (wait_prompt(static_cast<int>(keys_.size()) + 1)) send("q\n");
        int status = -1, sig = 0;
        if (term_.wait_exit(&status, &sig, left_ms())) {
            ended_ = true;
            r.exited = sig == 0;
            r.status = status;
        } else {
            timed_out_ = true;
        }
        if (timed_out_) problem_ = "timed out\n" + term_.report();
    }
    const std::string &out = term_.output();
    // Each key's output: after its echo and the newline of the menu, up to the next prompt.
    const std::string prompt_text = prompt_bytes();
    size_t at = out.find(prompt_text);
    for (const auto &k : keys_) {
        // If pt ended early there are fewer pieces than keys, which run_pt_keys reports.
        if (at == std::string::npos) break;
        size_t begin = at + prompt_text.size();
        // With no further prompt the piece runs to the end of the output, so the last words of a
        // pt that died are kept.
        size_t next = out.find(prompt_text, begin);
        std::string piece =
            out.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
        // The terminal turns the typed newline into \r\n, so key n is echoed as n, \r, \n. It is
        // removed only when it stands at the very start.
        std::string echo = k + "\r\n";
        if (piece.compare(0, echo.size(), echo) == 0) piece.erase(0, echo.size());
        r.key_output.push_back(piece);
        at = next;
    }
    r.out = out;
    r.err = term_.err();
    r.timed_out = timed_out_;
    r.problem = problem_;
    r.calls = parse_trace(read_file(dir_.file("trace.txt")));
    // Checked only when nothing else went wrong, so an earlier cause is not overwritten.
    if (r.problem.empty() && calls_of(r.calls, "start").empty())
        r.problem = "the simulated board did not start (no start line in the trace)";
    return r;
}

pt_result run_pt_keys(const scratch_dir &dir, const pt_setup &setup,
                      const std::vector<std::string> &keys)
{
    pt_session s(dir, setup);
    for (const auto &k : keys)
        if (!s.press(k)) break;
    pt_result r = s.finish();
    // Catches a pt that exited between keys, which is not a timeout and leaves no problem text of
    // its own.
    if (r.problem.empty() && r.key_output.size() != keys.size())
        r.problem = "not every key got its prompt";
    return r;
}
