/*
 * Runs the simulator as a child process, reads back what it recorded, and builds the byte strings
 * and texts that client tests compare against. A peer owns one temporary directory and one pid:
 * start() fills both, sent() and log() read files in that directory, and stop() ends the child and
 * then deletes them, so recordings must be read before stop().
 */
#include "client_peer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ns.h"

static bool exists(const std::string &path)
{
    // lstat looks at the name itself, so a symbolic link counts even when its target is gone.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool camcore_peer::start(const std::vector<std::string> &options, std::string &why)
{
    char tmpl[] = "/tmp/camcore-test.XXXXXX";
    if (!mkdtemp(tmpl)) {
        why = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    dir_ = tmpl;
    std::vector<std::string> args = {CAMCORE_BIN,   "--dump",  dir_ + "/sent", "--log",
                                     dir_ + "/log", "--ready", dir_ + "/ready"};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers lead into the strings of args, which must not change or go away before the
    // exec.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // If the exec returns, _exit leaves without running the exit handlers or flushing the
        // stdio buffers copied from the test process.
        exec_program(argv[0], argv.data(), environ);
        _exit(127);
    }
    // At most 2000 rounds of 5 ms, which makes the 10 s of the message below.
    for (int waited = 0; waited < 10000; waited += 5) {
        if (exists(dir_ + "/ready")) return true;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // The child is already reaped here; clearing the pid keeps stop() from signalling a
            // number the system may have given to another process.
            pid_ = -1;
            why = "camcore ended before listening: " + read_file(dir_ + "/log");
            return false;
        }
        timespec ts{0, 5000000};
        nanosleep(&ts, nullptr);
    }
    why = "camcore did not get ready within 10 s";
    return false;
}

std::string camcore_peer::sent() const
{
    return read_file(dir_ + "/sent");
}

std::string camcore_peer::log() const
{
    return read_file(dir_ + "/log");
}

void camcore_peer::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (!dir_.empty()) {
        for (const char *f : {"/sent", "/log", "/ready"})
            unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
        dir_.clear();
    }
}

namespace
{
class private_network : public testing::Environment
{
  public:
    void SetUp() override
    {
        std::string err = enter_private_network();
        ASSERT_EQ(err, "") << "no private network namespace";
    }
};
} // namespace

void register_private_network()
{
    // gtest takes ownership of the environment and deletes it.
    testing::AddGlobalTestEnvironment(new private_network);
}

std::string installed(const std::string &name)
{
    return std::string(STAGE_BIN) + "/" + name;
}

run_result run_camdiag(const std::vector<std::string> &argv, const run_options &opt)
{
    std::string path = installed("camdiag");
    // An argv[0] that is empty, holds a slash or has no installed link leaves the path at camdiag.
    if (!argv.empty() && !argv[0].empty() && argv[0].find('/') == std::string::npos &&
        exists(installed(argv[0])))
        path = installed(argv[0]);
    run_options o = opt;
    // A timeout equal to the default counts as not set, so passing that default explicitly also
    // gives 20 s.
    if (o.timeout_s == run_options{}.timeout_s) o.timeout_s = 20;
    return run_program(path, argv, o);
}

static std::string be32(uint32_t v)
{
    // Most significant byte first: 12 becomes 00 00 00 0c.
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string plain_frame(uint32_t code)
{
    return be32(12) + be32(code) + be32(0);
}

std::string arg_frame(uint32_t code, uint32_t count, const std::vector<std::string> &texts)
{
    // Each record's length word counts itself: "ab" gives a record of 6 bytes and a frame of 18.
    // The count is sent as given, not derived from the texts.
    std::string records;
    for (const std::string &t : texts)
        records += be32(static_cast<uint32_t>(4 + t.size())) + t;
    return be32(static_cast<uint32_t>(12 + records.size())) + be32(code) + be32(count) + records;
}

const std::string &usage_text()
{
    static const std::string text = read_file(CLIENT_TEST_DATA "/usage.txt");
    return text;
}

std::string reply_pattern(size_t n)
{
    static const char kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = kPattern[i % 62];
    return s;
}
