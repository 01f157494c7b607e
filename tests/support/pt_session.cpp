/*
 * Drives one pt on a pseudo-terminal: prepares its board files and environment, types keys at its
 * prompts and turns output and trace into a pt_result. The constructors start pt; a failure there
 * stays in problem_, which makes wait_prompt() and press() return false and which finish() hands
 * on. press() records its keys in keys_, and finish() relies on that list to know which prompt
 * comes next and to split the output, so keys sent with key() or send() are not counted.
 */
#include "pt_session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run.h"

std::string show(const std::string &bytes)
{
    std::string s;
    char b[8];
    for (unsigned char c : bytes) {
        // A newline is shown as an escape and also breaks the line, so long output stays readable.
        if (c == '\n') {
            s += "\\n\n";
        } else if (c == '\r') {
            s += "\\r";
        } else if (c >= 0x20 && c < 0x7f && c != '\\') {
            s += static_cast<char>(c);
        } else {
            // A backslash lands here too and prints as \x5c, so it cannot be mistaken for the
            // start of an escape.
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s;
}

static int left_ms(long long deadline)
{
    long long left = deadline - monotonic_ms();
    // Never negative, because pty_session takes a negative timeout as a request for its default.
    return left > 0 ? static_cast<int>(left) : 0;
}

pt_session::pt_session(const scratch_dir &dir, const pt_setup &setup) : dir_(&dir), setup_(setup)
{
    start();
}

// own_dir_ is declared before dir_ and so is initialized first; dir_ can then point into it.
pt_session::pt_session(const pt_setup &setup)
    : own_dir_(std::make_unique<scratch_dir>("pt-session")), dir_(own_dir_.get()), setup_(setup)
{
    start();
}

void pt_session::start()
{
    deadline_ms_ = monotonic_ms() + setup_.timeout_ms;
    if (dir_->path.empty()) {
        problem_ = "no scratch directory";
        return;
    }
    pty_options opt;
    opt.stderr_pipe = true;
    opt.timeout_ms = setup_.timeout_ms;
    const std::vector<std::string> board = board_files(dir_->path, setup_.scenario, setup_.card);
    std::string path;
    for (const auto &d : setup_.path_dirs)
        path += d + ":";
    if (!setup_.handover_standin.empty()) {
        mkdir(dir_->file("bin").c_str(), 0755);
        if (!link_command(setup_.handover_standin, dir_->file("bin/setSerial485Status")))
            problem_ = "symlink of the hand-over stand-in failed";
        // This directory comes after path_dirs, so a command of the same name there would win. The
        // log named below is the file that trace() reads.
        path += dir_->file("bin") + ":";
        opt.env.push_back("PT_HW_HANDOVER_LOG=" + dir_->file("trace.txt"));
    }
    for (const auto &e : setup_.env)
        opt.env.push_back(e);
    // After the inherited PATH: the shell that runs pt's hand-over commands takes the last one
    // (pt itself looks nothing up on PATH).
    const char *host_path = getenv("PATH");
    opt.env.push_back("PATH=" + path + (host_path ? host_path : "/usr/bin:/bin"));
    // This changes the test process itself, so the variable stays unset for later sessions as
    // well.
    unsetenv("LD_PRELOAD");

    started_ = start_pt(term_, board, opt, setup_.preload, setup_.wrapper);
    if (!started_) problem_ = std::string("pt did not start: ") + strerror(errno);
}

// A negative pid addresses a process group; the child called setsid(), so its pid is also its
// group's id.
pt_session::~pt_session()
{
    // pt's children (the shell of a hand-over command) share its process group; they go before
    // the scratch directory, where they may still write the trace.
    if (term_.pid() > 0) kill(-term_.pid(), SIGKILL);
}

long long pt_session::wait_deadline() const
{
    if (setup_.deadline == pt_deadline::session) return deadline_ms_;
    return monotonic_ms() + setup_.timeout_ms;
}

bool pt_session::wait_until(const std::function<bool()> &done, long long deadline)
{
    // The condition is tested before the deadline, so output that is already there counts even
    // with no time left.
    while (!done()) {
        if (monotonic_ms() >= deadline) {
            timed_out_ = true;
            return false;
        }
        term_.drain(10);
        // pt gone: nothing more will come.
        int status;
        // wait_exit() reads what is left in the terminal after an exit, so done() gets a last look
        // at the full output. This end is not marked as a timeout.
        if (term_.wait_exit(&status, nullptr, 0)) return done();
    }
    return true;
}

bool pt_session::wait_prompt(int n)
{
    if (!problem_.empty()) return false;
    const long long deadline = wait_deadline();
    // The prompt can appear before readline has switched off echo and line mode, hence the second
    // wait below. Both share one deadline.
    if (!wait_until([&] { return prompts() >= static_cast<size_t>(n); }, deadline)) return false;
    if (term_.wait_raw(left_ms(deadline))) return true;
    timed_out_ = left_ms(deadline) == 0;
    return false;
}

bool pt_session::wait_output(const std::string &bytes, size_t from)
{
    return wait_for([&] { return term_.output().find(bytes, from) != std::string::npos; });
}

bool pt_session::press(const std::string &k)
{
    // With two keys already pressed, the next one waits for prompt 3.
    if (!wait_prompt(static_cast<int>(keys_.size()) + 1)) return false;
    key(k);
    keys_.push_back(k);
    return true;
}

bool pt_session::wait_end(int *status, int *sig)
{
    return term_.wait_exit(status, sig, left_ms(wait_deadline()));
}

bool pt_session::quit(int prompt, int *status)
{
    if (!wait_prompt(prompt)) return false;
    key("q");
    int sig = 0;
    return term_.wait_exit(status, &sig, left_ms(wait_deadline())) && sig == 0;
}

int pt_session::descriptors() const
{
    std::string fd_dir = "/proc/" + std::to_string(term_.pid()) + "/fd";
    DIR *d = opendir(fd_dir.c_str());
    if (!d) return -1;
    int n = 0;
    // Skips "." and "..". The handle opened here belongs to the test process and is not in the
    // count.
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

std::vector<trace_call> pt_session::trace() const
{
    return parse_trace(read_file(dir_->file("trace.txt")));
}

pt_result pt_session::finish()
{
    pt_result r;
    r.card_dir = dir_->file("card");
    if (problem_.empty()) {
        // If the prompt does not come, q is not sent, but the exit is still awaited, since pt may
        // have ended by itself.
        if (wait_prompt(static_cast<int>(keys_.size()) + 1)) send("q\n");
        int status = -1, sig = 0;
        if (term_.wait_exit(&status, &sig, left_ms(wait_deadline()))) {
            r.exited = sig == 0;
            r.status = status;
        } else {
            timed_out_ = true;
        }
        // Also true when just the wait for the prompt ran out, so a pt that exits later still
        // counts as a problem.
        if (timed_out_) problem_ = "timed out\n" + term_.report();
    }
    const std::string &out = term_.output();
    // Each key's output: after its echo and the newline of the menu, up to the next prompt.
    const std::string prompt_text = prompt_bytes();
    size_t at = out.find(prompt_text);
    for (const auto &k : keys_) {
        if (at == std::string::npos) break;
        size_t begin = at + prompt_text.size();
        size_t next = out.find(prompt_text, begin);
        // For keys "1" and "2", the first piece lies between prompts one and two, the second
        // between two and three. Without a next prompt the piece runs to the end of the output.
        std::string piece =
            out.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
        std::string echo = k + "\r\n";
        // The echo is removed only where it leads the piece; otherwise the output is kept whole.
        if (piece.compare(0, echo.size(), echo) == 0) piece.erase(0, echo.size());
        r.key_output.push_back(piece);
        at = next;
    }
    r.out = out;
    r.err = term_.err();
    r.timed_out = timed_out_;
    r.problem = problem_;
    r.calls = trace();
    // Looked at last and only without an earlier problem, so that the first cause is the one
    // reported.
    if (r.problem.empty() && calls_of(r.calls, "start").empty())
        r.problem = "the simulated board did not start (no start line in the trace)";
    return r;
}

pt_result run_pt_keys(const scratch_dir &dir, const pt_setup &setup,
                      const std::vector<std::string> &keys)
{
    pt_session s(dir, setup);
    // A failed press ends the typing, but finish() still runs and collects what there is.
    for (const auto &k : keys)
        if (!s.press(k)) break;
    pt_result r = s.finish();
    if (r.problem.empty() && r.key_output.size() != keys.size())
        r.problem = "not every key got its prompt";
    return r;
}
