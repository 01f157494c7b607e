#include "pt_sim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "ns.h"
#include "run.h"

extern char **environ;

std::string gbk(const std::string &utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv unavailable>";
    std::string out(utf8.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    size_t in_left = utf8.size();
    char *o = out.data();
    size_t out_left = out.size();
    size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "<not convertible: " + utf8 + ">";
    out.resize(out.size() - out_left);
    return out;
}

std::string tty(const std::string &text)
{
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

std::string gbk_tty(const std::string &utf8)
{
    return tty(gbk(utf8));
}

std::string show(const std::string &bytes)
{
    std::string s;
    char b[8];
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

scratch_dir::scratch_dir()
{
    char tmpl[] = "/tmp/pt_hw.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
}

scratch_dir::~scratch_dir()
{
    std::error_code ec;
    if (!path.empty() && getenv("PT_HW_KEEP") == nullptr) std::filesystem::remove_all(path, ec);
}

std::string enter_test_namespaces()
{
    std::string err = enter_private_mounts();
    if (err.empty()) err = mount_tmpfs("/mnt");
    if (err.empty()) err = enter_private_network();
    return err;
}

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
        std::string left = line;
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

std::string prompt_bytes()
{
    return gbk_tty("\n请选择测试项(默认值=0): ");
}

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

static size_t count_of(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

pt_session::pt_session(const scratch_dir &dir, const pt_setup &setup) : dir_(dir), setup_(setup)
{
    deadline_ms_ = monotonic_ms() + setup.timeout_s * 1000LL;
    if (dir.path.empty()) {
        problem_ = "no scratch directory";
        return;
    }
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "PATH=", 5) != 0 && strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);

    if (!setup.scenario.empty()) {
        FILE *f = fopen(dir.file("scenario.txt").c_str(), "w");
        if (f) {
            fputs(setup.scenario.c_str(), f);
            fclose(f);
        }
        env.push_back("SIM_BOARD_SCENARIO=" + dir.file("scenario.txt"));
    }
    env.push_back("SIM_BOARD_TRACE=" + dir.file("trace.txt"));
    if (setup.card) {
        mkdir(dir.file("card").c_str(), 0755);
        env.push_back("SIM_BOARD_CARD=" + dir.file("card"));
    }
    std::string path;
    for (const auto &d : setup.path_dirs)
        path += d + ":";
    if (setup.handover_log) {
        mkdir(dir.file("bin").c_str(), 0755);
        if (symlink(PT_HW_HANDOVER_BIN, dir.file("bin/setSerial485Status").c_str()) != 0)
            problem_ = "symlink of the hand-over stand-in failed";
        path += dir.file("bin") + ":";
        env.push_back("PT_HW_HANDOVER_LOG=" + dir.file("trace.txt"));
    }
    const char *host_path = getenv("PATH");
    env.push_back("PATH=" + path + (host_path ? host_path : "/usr/bin:/bin"));
    std::string preload = SIM_BOARD_LIB;
#ifdef PT_HW_ASAN_RUNTIME
    // pt carries the sanitizer runtime, which must come first in the preload list.
    preload = std::string(PT_HW_ASAN_RUNTIME) + ":" + preload;
#endif
    for (const auto &p : setup.preload)
        preload += ":" + p;
    env.push_back("LD_PRELOAD=" + preload);
    for (const auto &e : setup.env)
        env.push_back(e);

    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        problem_ = std::string("openpty: ") + strerror(errno);
        return;
    }
    int errp[2];
    if (pipe2(errp, O_CLOEXEC) != 0) {
        problem_ = "pipe";
        return;
    }
    std::vector<char *> cenv;
    for (auto &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string exe = std::string(STAGE_BIN) + "/pt";
    char arg0[] = "pt";
    char *argv[] = {arg0, nullptr};

    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(errp[1], 2);
        if (slave > 2) close(slave);
        close(master_);
        signal(SIGPIPE, SIG_DFL);
        execve(exe.c_str(), argv, cenv.data());
        _exit(127);
    }
    close(slave);
    close(errp[1]);
    err_fd_ = errp[0];
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
}

pt_session::~pt_session()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Reads whatever is there; false once the deadline has passed.
bool pt_session::pump(int timeout_ms)
{
    long long left = deadline_ms_ - monotonic_ms();
    if (left <= 0) {
        timed_out_ = true;
        return false;
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(left < timeout_ms ? left : timeout_ms));
    if (n <= 0) return true;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EAGAIN) {
            // The terminal gives EIO once pt and its children have closed it.
            if (i == 0) {
                close(master_);
                master_ = -1;
            } else {
                close(err_fd_);
                err_fd_ = -1;
            }
        }
    }
    return true;
}

bool pt_session::wait_until(const std::function<bool()> &done)
{
    while (!done()) {
        if (master_ < 0 && err_fd_ < 0) return done();
        if (!pump(10)) return false;
    }
    return true;
}

bool pt_session::wait_prompt(int n)
{
    if (!problem_.empty() || master_ < 0) return false;
    const std::string prompt = prompt_bytes();
    return wait_until([&] {
        if (count_of(out_, prompt) < static_cast<size_t>(n) || master_ < 0) return false;
        termios t;
        return tcgetattr(master_, &t) == 0 && !(t.c_lflag & ECHO);
    });
}

bool pt_session::wait_output(const std::string &bytes, size_t from)
{
    return wait_until([&] { return out_.find(bytes, from) != std::string::npos; });
}

void pt_session::send(const std::string &bytes)
{
    if (master_ < 0) return;
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
}

bool pt_session::press(const std::string &key)
{
    if (!wait_prompt(static_cast<int>(keys_.size()) + 1)) return false;
    send(key + "\n");
    keys_.push_back(key);
    return true;
}

pt_result pt_session::finish()
{
    pt_result r;
    r.card_dir = dir_.file("card");
    if (problem_.empty() && pid_ > 0) {
        if (wait_prompt(static_cast<int>(keys_.size()) + 1)) send("q\n");
        // Both the terminal and standard error close when pt and its children are gone.
        while ((master_ >= 0 || err_fd_ >= 0) && pump(50)) {
        }
        if (timed_out_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
        int st = 0;
        if (waitpid(pid_, &st, 0) == pid_) {
            r.exited = WIFEXITED(st);
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        pid_ = -1;
    }
    // Each key's output: after its echo and the newline of the menu, up to the next prompt.
    const std::string prompt_text = prompt_bytes();
    size_t at = out_.find(prompt_text);
    for (const auto &k : keys_) {
        if (at == std::string::npos) break;
        size_t begin = at + prompt_text.size();
        size_t next = out_.find(prompt_text, begin);
        std::string piece =
            out_.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
        std::string echo = k + "\r\n";
        if (piece.compare(0, echo.size(), echo) == 0) piece.erase(0, echo.size());
        r.key_output.push_back(piece);
        at = next;
    }
    r.out = out_;
    r.err = err_;
    r.timed_out = timed_out_;
    r.problem = problem_;
    r.calls = parse_trace(read_file(dir_.file("trace.txt")));
    if (r.problem.empty() && calls_of(r.calls, "start").empty())
        r.problem = "the simulated board did not start (no start line in the trace)";
    if (r.problem.empty() && timed_out_) r.problem = "timed out";
    return r;
}

pt_result run_pt_keys(const scratch_dir &dir, const pt_setup &setup,
                      const std::vector<std::string> &keys)
{
    pt_session s(dir, setup);
    for (const auto &k : keys)
        if (!s.press(k)) break;
    pt_result r = s.finish();
    if (r.problem.empty() && r.key_output.size() != keys.size())
        r.problem = "not every key got its prompt";
    return r;
}
