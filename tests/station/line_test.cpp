// The station on a factory line: boards one after another on a line, and several lines at
// once. Each line is a real pseudo-terminal given to the station as --serial; the test holds
// its other side and plays the boards that come on it (boot output, a shell, pt) as the
// operator plugs them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "good_runs.h"
#include "pty_session.h"
#include "run.h"
#include "scratch.h"

namespace
{

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The board's serial output: pt's texts in GBK, line ends as a terminal writes them.
std::string wire(const std::string &utf8)
{
    return onlcr(to_gbk(utf8));
}

enum class ending { pass, fail, unplugged };

struct board_play {
    std::string id; // what `cat /etc/serial` prints on it
    ending end = ending::pass;
    int rtc_pause_ms = 0; // a pause in the middle of its RTC test
    bool boots = true;    // boot output first; else it sits at its shell already
};

const char *const BOOT = "U-Boot 2013.07 (Dec 21 2026)\n"
                         "[    0.000000] Booting Linux on physical CPU 0x0\n"
                         "[    0.400000] console [ttyS0] enabled\n"
                         "[    2.100000] Freeing unused kernel memory: 96K\n";
const char *const SHELL = "\n/ # ";
const std::string RTC_HEAD = "\n############RTC测试开始##############\n2014-06-13 13:18:18\n";
const std::string RTC_REST = "2014-06-13 13:18:19\n2014-06-13 13:18:20\n2014-06-13 13:18:21\n"
                             "2014-06-13 13:18:22\n2014-06-13 13:18:23\nrtc测试成功\n";

// One line's far side: plays its boards one after another, as a shell that starts pt.
class line_player
{
  public:
    explicit line_player(std::vector<board_play> boards) : boards_(std::move(boards))
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        path_ = name;
        // Held open so the line does not hang up while the station has it closed.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        tcgetattr(master_, &before_);
    }
    ~line_player()
    {
        stop();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    line_player(const line_player &) = delete;
    line_player &operator=(const line_player &) = delete;

    const std::string &path() const { return path_; }
    void start()
    {
        thread_ = std::thread([this] { play(); });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Bytes the station sent while no board was being tested (after a board's end was
    // confirmed, before the next one's boot output).
    std::string between()
    {
        std::lock_guard<std::mutex> g(m_);
        return between_;
    }
    // The lines the station typed, in order.
    std::vector<std::string> typed()
    {
        std::lock_guard<std::mutex> g(m_);
        return typed_;
    }
    bool settings_back() const
    {
        termios now;
        if (tcgetattr(master_, &now) != 0) return false;
        return now.c_iflag == before_.c_iflag && now.c_oflag == before_.c_oflag &&
               now.c_cflag == before_.c_cflag && now.c_lflag == before_.c_lflag &&
               cfgetispeed(&now) == cfgetispeed(&before_);
    }

  private:
    void put(const std::string &bytes)
    {
        size_t off = 0;
        while (off < bytes.size() && !stop_) {
            ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
            else
                usleep(1000);
        }
    }
    // The next line the station types (echoed as a terminal would), or false on stop or when
    // `ms` pass first.
    bool next_line(std::string *line, int ms, bool echo = true)
    {
        auto t0 = clock_type::now();
        while (!stop_ && since(t0) * 1000 < ms) {
            size_t nl = pending_.find_first_of("\r\n");
            if (nl != std::string::npos) {
                *line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                if (echo) put(*line + "\r\n");
                std::lock_guard<std::mutex> g(m_);
                typed_.push_back(*line);
                return true;
            }
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) pending_.append(buf, static_cast<size_t>(n));
        }
        return false;
    }
    // Listens for `ms` without a board: whatever comes is a poke.
    void quiet(int ms)
    {
        auto t0 = clock_type::now();
        while (!stop_ && since(t0) * 1000 < ms) {
            pollfd p = {master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            std::lock_guard<std::mutex> g(m_);
            if (n > 0) between_.append(buf, static_cast<size_t>(n));
        }
    }
    // One board from its boot to q (or to its going away); false on stop.
    bool play_board(const board_play &b)
    {
        if (b.boots) put(wire(BOOT) + wire(SHELL));
        bool in_pt = false;
        std::string line;
        for (;;) {
            if (!next_line(&line, 60000)) return false;
            if (!in_pt) {
                if (line == "cat /etc/serial") put(b.id + "\r\n");
                if (line == "pt") {
                    put(wire(good::BANNER + good::PROMPT));
                    in_pt = true;
                    continue;
                }
                put(wire(SHELL));
                continue;
            }
            if (line == "q") {
                put(wire(SHELL));
                break;
            }
            if (line == "4") {
                put(wire(RTC_HEAD));
                if (b.end == ending::unplugged) return true;
                for (int ms = 0; ms < b.rtc_pause_ms && !stop_; ms += 20)
                    usleep(20000);
                put(wire(b.end == ending::pass ? RTC_REST : "RTC测试失败\n"));
            }
            put(wire(good::PROMPT));
        }
        // pt has ended: the station makes sure with an Enter 1.5 s later, then it is done.
        if (next_line(&line, 2500)) put(wire(SHELL));
        return true;
    }
    void play()
    {
        // Until the station has set the line raw, the terminal would echo what the board says.
        for (;;) {
            termios t;
            if (stop_) return;
            if (tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) == 0) break;
            usleep(5000);
        }
        for (size_t i = 0; i < boards_.size(); ++i) {
            if (!play_board(boards_[i])) return;
            // The operator takes the board off and plugs the next in.
            if (boards_[i].end != ending::unplugged) quiet(2000);
        }
        quiet(3600 * 1000);
    }

    std::vector<board_play> boards_;
    int master_ = -1, slave_ = -1;
    std::string path_;
    termios before_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string pending_, between_;
    std::vector<std::string> typed_;
};

// The station with a pipe for scanned ids and its output read line by line with times.
class station
{
  public:
    explicit station(const std::vector<std::string> &args)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {PTSTATION};
        argv.insert(argv.end(), args.begin(), args.end());
        exec_vectors v(argv, {});
        t0_ = clock_type::now();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execve(PTSTATION, v.argv.data(), v.env.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~station()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    station(const station &) = delete;
    station &operator=(const station &) = delete;

    void scan(const std::string &line)
    {
        std::string b = line + "\n";
        ASSERT_EQ(write(in_, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    // Until a line of output holds `text`: its time since the start, or -1 when it has not come
    // within timeout_s.
    double wait_for(const std::string &text, double timeout_s)
    {
        auto t = clock_type::now();
        for (;;) {
            for (; seen_ < lines_.size(); ++seen_)
                if (lines_[seen_].second.find(text) != std::string::npos)
                    return lines_[seen_++].first;
            if (since(t) > timeout_s || !read_some(100)) return -1;
        }
    }
    // As wait_for, but for a line anywhere in the output, in whatever order lines came.
    double first_line(const std::string &text, double timeout_s)
    {
        auto t = clock_type::now();
        for (;;) {
            for (const auto &l : lines_)
                if (l.second.find(text) != std::string::npos) return l.first;
            if (since(t) > timeout_s || !read_some(100)) return -1;
        }
    }
    // Reads for `s` seconds: true when no line holding `text` came.
    bool none_for(const std::string &text, double s)
    {
        auto t = clock_type::now();
        while (since(t) < s)
            read_some(50);
        for (size_t i = seen_; i < lines_.size(); ++i)
            if (lines_[i].second.find(text) != std::string::npos) return false;
        return true;
    }
    void signal(int sig) { kill(pid_, sig); }
    // No more ids: the station's input ends.
    void end_input()
    {
        close(in_);
        in_ = -1;
    }
    // Reads to the end: the wait status, or -1 when it did not end within timeout_s.
    int wait_end(double timeout_s)
    {
        auto t = clock_type::now();
        while (read_some(100))
            if (since(t) > timeout_s) return -1;
        int st = 0;
        if (waitpid(pid_, &st, 0) != pid_) return -1;
        ended_ = true;
        return st;
    }
    std::string output() const
    {
        std::string all;
        for (const auto &l : lines_)
            all += l.second + "\n";
        return all;
    }
    std::vector<std::string> lines_with(const std::string &text) const
    {
        std::vector<std::string> out;
        for (const auto &l : lines_)
            if (l.second.find(text) != std::string::npos) out.push_back(l.second);
        return out;
    }

  private:
    // False at the end of the output.
    bool read_some(int ms)
    {
        pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines_.push_back({since(t0_), partial_.substr(0, nl)});
            partial_.erase(0, nl + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int in_ = -1, out_ = -1;
    clock_type::time_point t0_;
    std::string partial_;
    std::vector<std::pair<double, std::string>> lines_;
    size_t seen_ = 0;
};

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0))
            out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Each test case of a JUnit file as "name\toutcome\tmessage", read by a real XML parser.
std::string junit_cases(const std::string &path)
{
    run_result r = run_program("/usr/bin/python3", {"python3", JUNIT_CHECK, path});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

const std::vector<std::string> LOOP_OPTIONS = {
    "--loop", "--keys", "4", "--start", "pt", "--id-command", "cat /etc/serial"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StationLine, BoardAfterBoardOneFailsOneUnpluggedEachRecordedUnderItsId)
{
    scratch_dir dir("line");
    // The second board is pulled mid-test; the third is plugged in and boots at once.
    line_player line(
        {{"SN-0001", ending::pass}, {"SN-0002", ending::unplugged}, {"SN-0003", ending::fail}});
    ASSERT_FALSE(line.path().empty());
    // The judge settles a test that saw the board leave pt at its bound: kept short here.
    station st(with(
        {"--serial", line.path(), "--junit", dir.path, "--log", dir.path, "--bound-scale", "0.2"},
        LOOP_OPTIONS));
    line.start();
    EXPECT_GT(st.wait_for("PASS board=SN-0001", 30), 0) << st.output();
    EXPECT_GT(st.wait_for("ERROR board=SN-0002", 40), 0) << st.output();
    EXPECT_GT(st.wait_for("FAIL board=SN-0003", 30), 0) << st.output();
    EXPECT_GT(st.wait_for("waiting for a board", 10), 0) << st.output();
    // The last board is still on the line: it is not tested again.
    EXPECT_TRUE(st.none_for("board SN-0003", 3)) << st.output();
    st.signal(SIGTERM);
    int status = st.wait_end(20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    line.stop();
    EXPECT_EQ(line.between(), "") << "the station typed between boards";
    EXPECT_TRUE(line.settings_back());

    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::string>{"SN-0001.log", "SN-0001.xml", "SN-0002.log", "SN-0002.xml",
                                        "SN-0003.log", "SN-0003.xml"}));
    EXPECT_EQ(junit_cases(dir.file("SN-0001.xml")), "4 测试RTC时钟\tpass\t\n");
    std::string pulled = junit_cases(dir.file("SN-0002.xml"));
    EXPECT_EQ(pulled.rfind("4 测试RTC时钟\terror\t", 0), 0) << pulled;
    EXPECT_NE(read_file(dir.file("SN-0002.log")).find("< U-Boot"), std::string::npos);
    EXPECT_EQ(junit_cases(dir.file("SN-0003.xml")).rfind("4 测试RTC时钟\tfail\t", 0), 0);
    EXPECT_NE(read_file(dir.file("SN-0002.log")).find("# board: SN-0002"), std::string::npos);
}

TEST(StationLine, TheSameBoardAgainOnlyOnceConfirmedAndAStopMidTestIsItsError)
{
    scratch_dir dir("line");
    line_player line({{"SN-7", ending::pass}, {"SN-7", ending::pass, 8000}});
    ASSERT_FALSE(line.path().empty());
    station st(with({"--serial", line.path(), "--junit", dir.file("{id}.xml")}, LOOP_OPTIONS));
    line.start();
    ASSERT_GT(st.wait_for("PASS board=SN-7", 30), 0) << st.output();
    // It boots again and says it is SN-7: asked, not tested.
    ASSERT_GT(st.wait_for("scan it once more", 20), 0) << st.output();
    EXPECT_TRUE(st.none_for("board SN-7: testing", 3)) << st.output();
    size_t typed = line.typed().size();
    st.scan("SN-7");
    ASSERT_GT(st.wait_for("test 4 测试RTC时钟", 20), 0) << st.output();
    EXPECT_GT(line.typed().size(), typed);
    st.signal(SIGTERM);
    int status = st.wait_end(20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    line.stop();
    EXPECT_TRUE(line.settings_back());
    // The first record is kept; the second board has its own, an error.
    EXPECT_EQ(files_in(dir.path), (std::vector<std::string>{"SN-7-2.xml", "SN-7.xml"}));
    EXPECT_EQ(junit_cases(dir.file("SN-7.xml")), "4 测试RTC时钟\tpass\t\n");
    std::string stopped = junit_cases(dir.file("SN-7-2.xml"));
    EXPECT_EQ(stopped.rfind("4 测试RTC时钟\terror\t", 0), 0) << stopped;
    EXPECT_NE(stopped.find("signal 15"), std::string::npos) << stopped;
    EXPECT_EQ(st.lines_with("ERROR board=SN-7").size(), 1u) << st.output();
}

TEST(StationLine, ScannedIdsAnnounceBoardsAndTheLastOneScannedAgainIsAskedAbout)
{
    scratch_dir dir("line");
    // The first board sits at its shell; the second boots after it.
    line_player line({{"", ending::pass, 0, false}, {"", ending::pass}});
    ASSERT_FALSE(line.path().empty());
    station st(
        {"--serial", line.path(), "--loop", "--keys", "4", "--start", "pt", "--junit", dir.path});
    line.start();
    // Nothing on the line: the scan alone announces the first board.
    EXPECT_TRUE(st.none_for("testing", 1.5)) << st.output();
    EXPECT_TRUE(line.typed().empty());
    st.scan("A");
    ASSERT_GT(st.wait_for("PASS board=A ", 20), 0) << st.output();
    ASSERT_GT(st.wait_for("a board boots", 20), 0) << st.output();
    ASSERT_GT(st.wait_for("scan the board's id", 20), 0) << st.output();
    size_t typed = line.typed().size();
    st.scan("A");
    ASSERT_GT(st.wait_for("scan it once more", 10), 0) << st.output();
    EXPECT_TRUE(st.none_for("board A: testing", 1.5)) << st.output();
    EXPECT_EQ(line.typed().size(), typed);
    st.scan("A");
    ASSERT_GT(st.wait_for("PASS board=A ", 20), 0) << st.output();
    st.signal(SIGTERM);
    int status = st.wait_end(20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    line.stop();
    EXPECT_EQ(line.between(), "");
    EXPECT_EQ(files_in(dir.path), (std::vector<std::string>{"A-2.xml", "A.xml"}));
}

TEST(StationLine, FourSocketsAtOnceADeadOneHoldsUpNone)
{
    scratch_dir dir("line");
    // Socket 1 never answers; the others each take over a second in their test.
    std::vector<std::unique_ptr<line_player>> lines;
    lines.push_back(std::make_unique<line_player>(std::vector<board_play>{}));
    for (int i = 2; i <= 4; ++i)
        lines.push_back(std::make_unique<line_player>(
            std::vector<board_play>{{"", i == 3 ? ending::fail : ending::pass, 1500, false}}));
    // Every socket's process writes its boards into one results store.
    scratch_dir store_dir("line-store");
    std::string store = store_dir.file("results.db");
    std::vector<std::string> args = {"--keys",    "4",       "--start",
                                     "pt",        "--junit", dir.file("{socket}-{id}.xml"),
                                     "--results", store};
    for (auto &l : lines) {
        ASSERT_FALSE(l->path().empty());
        args.insert(args.end(), {"--serial", l->path()});
    }
    station st(args);
    for (auto &l : lines)
        l->start();
    for (const char *scan : {"4:B4", "1:B1", "2:B2", "3:B3"})
        st.scan(scan);
    // Three boards of over 1.5 s each, side by side, all done before the dead one's wait is up.
    double done[3];
    for (int i = 0; i < 3; ++i) {
        const char *verdict[] = {"PASS board=B2", "FAIL board=B3", "PASS board=B4"};
        done[i] = st.first_line(verdict[i], 20);
        EXPECT_GT(done[i], 0) << verdict[i] << st.output();
        EXPECT_LT(done[i], 12) << verdict[i] << st.output();
    }
    double dead = st.first_line("ERROR board=B1", 30);
    EXPECT_GT(dead, *std::max_element(done, done + 3)) << st.output();
    EXPECT_NE(st.lines_with("ERROR board=B1")[0].find("no pt prompt within 15 s"),
              std::string::npos);
    int status = st.wait_end(20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    for (auto &l : lines) {
        l->stop();
        EXPECT_TRUE(l->settings_back()) << l->path();
    }
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::string>{"1-B1.xml", "2-B2.xml", "3-B3.xml", "4-B4.xml"}));
    EXPECT_EQ(junit_cases(dir.file("1-B1.xml")).rfind("4 测试RTC时钟\terror\t", 0), 0);
    run_result runs =
        run_program("/usr/bin/sqlite3",
                    {"sqlite3", store, "SELECT board_id, verdict FROM runs ORDER BY board_id"});
    EXPECT_EQ(runs.out, "B1|error\nB2|pass\nB3|fail\nB4|pass\n") << runs.err;
}

TEST(StationLine, HostileIdsRecordedEscapedAndTheirPathsCleaned)
{
    scratch_dir dir("line");
    struct id_case {
        std::string id;      // as scanned
        std::string summary; // as the summary writes it
    };
    const std::vector<id_case> cases = {
        {"a\"b\x01 c", "board=a\\x22b\\x01\\x20c "},
        {"\xff\xfe/../../x", "board=\\xFF\\xFE/../../x "},
        {"..", "board=.. "},
        {"=\x1b[2J", "board=\\x3D\\x1B[2J "},
    };
    std::vector<std::unique_ptr<line_player>> lines;
    std::vector<std::string> args = {"--keys",  "4",      "--start", "pt",
                                     "--junit", dir.path, "--log",   dir.path};
    for (size_t i = 0; i < cases.size(); ++i) {
        lines.push_back(
            std::make_unique<line_player>(std::vector<board_play>{{"", ending::pass, 0, false}}));
        args.insert(args.end(), {"--serial", lines.back()->path()});
    }
    station st(args);
    for (auto &l : lines)
        l->start();
    for (size_t i = 0; i < cases.size(); ++i)
        st.scan(std::to_string(i + 1) + ":" + cases[i].id);
    int status = st.wait_end(40);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << st.output();
    for (const id_case &c : cases)
        EXPECT_EQ(st.lines_with("PASS " + c.summary).size(), 1u) << c.summary << st.output();
    // No control byte reaches the station's own output.
    for (char ch : st.output())
        EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << st.output();
    std::vector<std::string> files = files_in(dir.path);
    ASSERT_EQ(files.size(), 2 * cases.size()) << st.output();
    for (const std::string &f : files) {
        EXPECT_EQ(f.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789._-"),
                  std::string::npos)
            << f;
        EXPECT_NE(f[0], '.') << f;
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".xml") == 0) {
            EXPECT_EQ(junit_cases(dir.file(f)), "4 测试RTC时钟\tpass\t\n") << f;
        }
    }
}

TEST(StationLine, ARecordWithNoPlaceMakesTheBoardAnErrorAndSaysWhere)
{
    scratch_dir dir("line");
    line_player line({{"SN-9", ending::pass}});
    ASSERT_FALSE(line.path().empty());
    std::string missing = dir.file("gone/{id}.xml");
    station st(with({"--serial", line.path(), "--junit", missing}, LOOP_OPTIONS));
    line.start();
    EXPECT_GT(st.wait_for("ERROR board=SN-9", 30), 0) << st.output();
    EXPECT_FALSE(st.lines_with("no record at " + dir.file("gone/SN-9.xml")).empty()) << st.output();
    st.signal(SIGINT);
    int status = st.wait_end(20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    line.stop();
    // Not tested: only its id was read.
    EXPECT_EQ(line.typed(), std::vector<std::string>{"cat /etc/serial"});
    EXPECT_TRUE(line.settings_back());
}

TEST(StationLine, OnATerminalTheOverviewIsRedrawnInPlaceAndIdsAreTypedThere)
{
    std::vector<std::unique_ptr<line_player>> lines;
    std::vector<std::string> argv = {PTSTATION, "--keys", "4", "--start", "pt"};
    for (int i = 0; i < 2; ++i) {
        lines.push_back(std::make_unique<line_player>(
            std::vector<board_play>{{"", ending::pass, 1000, false}}));
        argv.insert(argv.end(), {"--serial", lines.back()->path()});
    }
    pty_session st;
    ASSERT_TRUE(st.start(PTSTATION, argv));
    for (auto &l : lines)
        l->start();
    // The scanner's line is the station's to show: the terminal's echo goes off first.
    long long t0 = monotonic_ms();
    while ((st.current().c_lflag & ECHO) != 0 && monotonic_ms() - t0 < 5000)
        usleep(10000);
    ASSERT_EQ(st.current().c_lflag & ECHO, 0u) << st.report();
    // One socket waits for its id: a bare id goes to it; then the other's with its number.
    ASSERT_TRUE(st.send("2:T2\n"));
    ASSERT_TRUE(st.expect("board T2: testing")) << st.report();
    ASSERT_TRUE(st.send("T1\n"));
    ASSERT_TRUE(st.expect("board T1: testing")) << st.report();
    int status = -1;
    ASSERT_TRUE(st.wait_exit(&status, nullptr, 30000)) << st.report();
    EXPECT_EQ(status, 0) << st.report();
    const std::string &out = st.output();
    EXPECT_EQ(out.find("T1\r\n"), std::string::npos) << "the id was echoed";
    // Two lines drawn, then moved up over and drawn again, each cleared first.
    EXPECT_NE(out.find("\x1b[2A\r\x1b[J1 " + lines[0]->path() + "  "), std::string::npos)
        << escape_bytes(out);
    EXPECT_NE(out.find("\r\n2 " + lines[1]->path() + "  T2  4 测试RTC时钟  "), std::string::npos)
        << escape_bytes(out);
    EXPECT_NE(out.find("last PASS  passed 1 failed 0 errors 0"), std::string::npos)
        << escape_bytes(out);
    EXPECT_TRUE(same_settings(st.initial(), st.current())) << describe_settings(st.current());
    for (auto &l : lines)
        l->stop();
}

TEST(StationLine, BoardsWithoutAnIdAreNotTestedWhenNoneCanComeAndOneIdIsOnOneSocket)
{
    std::vector<std::unique_ptr<line_player>> lines;
    std::vector<std::string> args = {"--keys", "4", "--start", "pt"};
    for (int i = 0; i < 3; ++i) {
        lines.push_back(std::make_unique<line_player>(
            std::vector<board_play>{{"", ending::pass, 3000, false}}));
        args.insert(args.end(), {"--serial", lines.back()->path()});
    }
    station st(args);
    for (auto &l : lines)
        l->start();
    st.scan("1:SAME");
    ASSERT_GT(st.wait_for("socket 1: test 4", 10), 0) << st.output();
    // The same id for another socket while socket 1 tests it: refused.
    st.scan("2:SAME");
    ASSERT_GT(st.wait_for("socket 2: board SAME is under test on socket 1: not taken", 10), 0)
        << st.output();
    st.end_input();
    int status = st.wait_end(30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << st.output();
    EXPECT_EQ(st.lines_with("PASS board=SAME").size(), 1u) << st.output();
    EXPECT_EQ(st.lines_with("the board was not tested: no id for it").size(), 2u) << st.output();
    for (int i = 1; i < 3; ++i) {
        lines[static_cast<size_t>(i)]->stop();
        EXPECT_TRUE(lines[static_cast<size_t>(i)]->typed().empty()) << i;
    }
}

TEST(StationLine, SeveralBoardsNeedRecordNamesOfTheirOwn)
{
    scratch_dir dir("line");
    struct refusal {
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<refusal> cases = {
        {{"--loop", "--serial", "/dev/null", "--junit", dir.file("one.xml")}, "--junit names"},
        {{"--serial", "/dev/null", "--serial", "/dev/zero", "--log", dir.file("x")}, "--log names"},
        {{"--loop", "--serial", "/dev/null", "--board-id", "A"}, "--board-id names one board"},
        {{"--id-command", "", "--serial", "/dev/null"}, "--id-command is empty"},
    };
    for (const refusal &c : cases) {
        std::vector<std::string> argv = {PTSTATION};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run_result r = run_program(PTSTATION, argv);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(files_in(dir.path).empty());
}

} // namespace
