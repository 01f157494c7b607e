/*
 * Starts child programs and gathers their output and exit state. run_program forks; the child
 * wires up its pipes and calls exec_program, while the parent writes the input, lets
 * collect_output drain both pipes, then reaps the child and has set_exit fill the result. With
 * CAM_TARGET_EMULATOR defined, exec_program and link_command check the file's ELF header and route
 * ARM programs through the emulator; otherwise they use plain execve and symlink. The remaining
 * functions read files, inspect ELF headers and format bytes.
 */
#include "run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

#ifdef CAM_TARGET_EMULATOR
// The emulator's command line, words separated by '|'.
static std::vector<std::string> emulator_words()
{
    std::vector<std::string> words;
    std::string all = CAM_TARGET_EMULATOR;
    size_t from = 0;
    for (size_t bar; (bar = all.find('|', from)) != std::string::npos; from = bar + 1)
        words.push_back(all.substr(from, bar - from));
    // The text after the last bar is added even without any bar, so the list has at least one word
    // and emulator_named can take element 0.
    words.push_back(all.substr(from));
    return words;
}

// An ARM ELF file: the camera build's programs, the symbolic command links to them, and the
// helper programs that tests build.
static bool is_target_program(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char h[EI_NIDENT + 4] = {};
    bool whole = read(fd, h, sizeof h) == static_cast<ssize_t>(sizeof h);
    close(fd);
    // e_machine follows the 2-byte e_type after the identification bytes. It is put together low
    // byte first, so 28 00 gives 40 (EM_ARM) whatever the byte order of the machine running this.
    return whole && memcmp(h, ELFMAG, SELFMAG) == 0 && h[EI_CLASS] == ELFCLASS32 &&
           h[EI_DATA] == ELFDATA2LSB && (h[EI_NIDENT + 2] | h[EI_NIDENT + 3] << 8) == EM_ARM;
}

static std::string without_trailing_slash(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// The staging tree's bin holds ARM programs that the host's shell cannot start; its twin holds
// scripts of the same names that start them through the emulator.
static std::string runnable_path(const std::string &path)
{
    const std::string stage = without_trailing_slash(STAGE_BIN);
    std::string out;
    size_t from = 0;
    while (true) {
        size_t colon = path.find(':', from);
        // Without a further colon the count is npos, which takes the rest. If STAGE_BIN is /s/bin
        // and STAGE_RUN_BIN is /s/run, "/s/bin/:/usr/bin" becomes "/s/run:/usr/bin"; other
        // entries, empty ones included, are copied unchanged.
        std::string dir = path.substr(from, colon == std::string::npos ? colon : colon - from);
        if (from > 0) out += ':';
        out += without_trailing_slash(dir) == stage ? std::string(STAGE_RUN_BIN) : dir;
        if (colon == std::string::npos) return out;
        from = colon + 1;
    }
}

// EMULATOR_NAMES_DIR/NAME is a link to the emulator; made when missing. Empty when there is
// none and it cannot be made.
static std::string emulator_named(const char *path)
{
    const char *base = strrchr(path, '/');
    std::string link = std::string(EMULATOR_NAMES_DIR) + "/" + (base ? base + 1 : path);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) return link;
    std::string emulator = emulator_words()[0];
    // EEXIST means another process made the link after the lstat above, which serves as well.
    if (symlink(emulator.c_str(), link.c_str()) == 0 || errno == EEXIST) return link;
    return "";
}

static std::string shell_quoted(const std::string &word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
#endif

int exec_program(const char *path, char *const argv[], char *const envp[])
{
#ifdef CAM_TARGET_EMULATOR
    // Also for host programs: a shell started by a test must find runnable commands.
    bool target = is_target_program(path);
    std::vector<std::string> args, env;
    // For an ARM program the list must grow in this order: emulator words, -E pairs, -0 with the
    // name, the path, then the program's own arguments. Whatever follows the path goes to the
    // program, so no emulator option may be added after it.
    if (target) args = emulator_words();
    for (char *const *e = envp; *e; ++e) {
        if (target && strncmp(*e, "LD_PRELOAD=", 11) == 0) {
            // The host loader would refuse an ARM library for the emulator itself.
            args.insert(args.end(), {"-E", *e});
        } else if (strncmp(*e, "PATH=", 5) == 0) {
            env.push_back("PATH=" + runnable_path(*e + 5));
        } else {
            env.emplace_back(*e);
        }
    }
    if (target) {
        // The process name (comm) comes from the file executed: the emulator under the
        // program's own name shows in /proc as the program would.
        std::string named = emulator_named(path);
        if (!named.empty()) args[0] = named;
        // The kernel turns an empty argv into {""}: the program sees the same.
        args.insert(args.end(), {"-0", argv[0] ? argv[0] : "", path});
        // With an empty argv the first pointer is already the terminator, so starting at argv + 1
        // would read past it.
        for (char *const *a = argv[0] ? argv + 1 : argv; *a; ++a)
            args.emplace_back(*a);
    } else {
        for (char *const *a = argv; *a; ++a)
            args.emplace_back(*a);
    }
    // Pointers are taken only once args and env are complete, since a growing vector moves its
    // strings.
    std::vector<char *> cargs, cenv;
    for (auto &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (auto &e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    return execve(target ? cargs[0] : path, cargs.data(), cenv.data());
#else
    return execve(path, argv, envp);
#endif
}

bool link_command(const std::string &program, const std::string &link)
{
#ifdef CAM_TARGET_EMULATOR
    if (is_target_program(program.c_str())) {
        std::string script = "#!/bin/sh\nexec";
        for (const auto &w : emulator_words())
            script += " " + shell_quoted(w);
        script += " -0 \"${0##*/}\" " + shell_quoted(program) + " \"$@\"\n";
        // Written beside the link and renamed into place, so the command is never visible half
        // written or not yet executable.
        std::string tmp = link + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (!f) return false;
        bool ok = fputs(script.c_str(), f) >= 0;
        // fclose comes first in the condition so that the file is closed even after a failed
        // fputs; it also reports errors of the final flush.
        ok = fclose(f) == 0 && ok;
        ok = ok && chmod(tmp.c_str(), 0755) == 0 && rename(tmp.c_str(), link.c_str()) == 0;
        if (!ok) unlink(tmp.c_str());
        return ok;
    }
#endif
    return symlink(program.c_str(), link.c_str()) == 0;
}

std::vector<std::string> emulator_command()
{
#ifdef CAM_TARGET_EMULATOR
    return emulator_words();
#else
    return {};
#endif
}

bool under_emulation()
{
#ifdef CAM_TARGET_EMULATOR
    return true;
#else
    return false;
#endif
}

long long monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// argv points into the caller's strings, which must therefore outlive this object; env points into
// env_text, which is filled completely before any pointer to it is taken.
exec_vectors::exec_vectors(const std::vector<std::string> &args,
                           const std::vector<std::string> &extra)
{
    for (char **e = environ; *e; ++e)
        env_text.emplace_back(*e);
    for (const auto &e : extra)
        env_text.push_back(e);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto &e : env_text)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
}

void collect_output(pid_t pid, int out_fd, int err_fd, int timeout_s, run_result &r)
{
    long long deadline = monotonic_ms() + timeout_s * 1000LL;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        // Worked out anew each round, so the timeout limits the whole run and steady output does
        // not extend it.
        long long left = deadline - monotonic_ms();
        if (left <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // poll skips entries whose fd is negative, which is how a closed pipe drops out. On a
        // timeout it returns 0, no entry is ready, and the next round finds no time left.
        if (poll(fds, 2, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            // End of file comes only when every copy of the write end is closed; a background
            // process that inherited the pipe keeps the loop going after the child itself has
            // ended.
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
}

void set_exit(run_result &r, int wait_status)
{
    // Only the matching field is written: exit code 3 gives status 3 and signal 0, while SIGKILL
    // leaves status at -1 and sets signal 9.
    if (WIFEXITED(wait_status)) r.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) r.signal = WTERMSIG(wait_status);
}

run_result run_program(const std::string &path, const std::vector<std::string> &argv,
                       const run_options &opt)
{
    run_result r;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes lack
    // the flag and stay open. Otherwise the child would hold the write end of its own input and
    // never see it end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    exec_vectors v(argv, opt.env);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : opt.closed)
            close(fd);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
        // An ignored signal stays ignored across exec, and this process ignores SIGPIPE from its
        // first run onwards.
        signal(SIGPIPE, SIG_DFL);
        exec_program(path.c_str(), v.argv.data(), v.env.data());
        // Reached only when exec fails; 127 is also what a shell gives for a command not found,
        // and 126 above marks a failed chdir.
        _exit(127);
    }
    // The parent must give up its copies of the write ends, or collect_output would never see end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input then makes the write fail with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    if (!opt.input.empty()) {
        ssize_t n = write(in[1], opt.input.data(), opt.input.size());
        (void)n;
    }
    close(in[1]);

    collect_output(pid, out[0], err[0], opt.timeout_s, r);
    // collect_output may have killed the child but does not reap it; that happens here.
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    set_exit(r, st);
    return r;
}

std::string hex(const std::string &bytes)
{
    std::string s;
    char b[4];
    // Unsigned, so that byte ff prints as "ff" and is not sign-extended to "ffffffff", which b
    // could not hold.
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        if (!s.empty()) s += ' ';
        s += b;
    }
    return s;
}

std::string read_file(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    // Reads until nothing more comes instead of asking for the size, which /proc files report as
    // 0.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

template <class Ehdr, class Phdr> static bool has_no_interpreter(const std::string &elf)
{
    Ehdr h;
    if (elf.size() < sizeof h) return false;
    memcpy(&h, elf.data(), sizeof h);
    for (unsigned i = 0; i < h.e_phnum; ++i) {
        // With e_phoff 52 and e_phentsize 32, header 2 starts at 52 + 2 * 32 = 116. A header
        // reaching past the end of the file makes the answer false, as does a table without
        // entries.
        size_t at = h.e_phoff + static_cast<size_t>(i) * h.e_phentsize;
        Phdr p;
        if (at + sizeof p > elf.size()) return false;
        memcpy(&p, elf.data() + at, sizeof p);
        if (p.p_type == PT_INTERP) return false;
    }
    return h.e_phnum > 0;
}

bool linked_statically(const std::string &path)
{
    std::string elf = read_file(path);
    if (elf.size() < EI_NIDENT || memcmp(elf.data(), ELFMAG, SELFMAG) != 0) return false;
    if (elf[EI_CLASS] == ELFCLASS32) return has_no_interpreter<Elf32_Ehdr, Elf32_Phdr>(elf);
    return has_no_interpreter<Elf64_Ehdr, Elf64_Phdr>(elf);
}
