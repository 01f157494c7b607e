// The installed camdiag against command ports that misbehave: each run must end without a
// crash or a SIGPIPE death, print what the transport rules say, and end with status 0; a peer
// that never answers keeps it waiting, as it should, until the test stops it.
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "client_peer.h"
#include "frame_check.h"
#include "trace.h"

namespace
{

enum class misbehaviour {
    RESET_AT_ONCE,      // accept, then reset before reading anything
    NEVER_ANSWER,       // read the frame, then keep the connection open, silent
    TRICKLE,            // one byte at a time, each read by the client on its own
    TEN_MEGABYTES,      // 10 MiB without a zero byte
    ZERO_IN_EVERY_CHUNK // chunks that each hold a zero byte, each read on its own
};

constexpr uint16_t kPort = 7001;
constexpr size_t kTenMiB = 10u << 20;

void pause_ms(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Bytes waiting in the receive queue of the client's end of this connection, from the
// namespace's /proc/net/tcp; -1 when the socket is not listed.
long client_backlog(int conn)
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(conn, reinterpret_cast<sockaddr *>(&peer), &len) != 0) return -1;
    char local[32];
    snprintf(local, sizeof local, "0100007F:%04X", ntohs(peer.sin_port));
    std::string table = read_file("/proc/net/tcp");
    size_t at = table.find(std::string(" ") + local + " 0100007F:1B59 ");
    if (at == std::string::npos) return -1;
    // "sl local rem st tx_queue:rx_queue ..."
    std::string line = table.substr(at, table.find('\n', at) - at);
    size_t colon = line.find(':', line.find(" 0100007F:1B59 ") + 15 + 3);
    if (colon == std::string::npos) return -1;
    return strtol(line.c_str() + colon + 1, nullptr, 16);
}

// Sends one chunk once the client has taken everything before it, so that each chunk
// reaches one recv of its own.
bool send_chunk(int conn, const std::string &chunk)
{
    for (int i = 0; i < 5000 && client_backlog(conn) != 0; ++i)
        pause_ms(1);
    return send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(chunk.size());
}

std::string read_frame(int conn)
{
    std::string got;
    char buf[1024];
    while (got.size() < 4 ||
           got.size() < frame_check::be32(reinterpret_cast<const uint8_t *>(got.data()))) {
        ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// One connection on 127.0.0.1:7001 served by a thread of the test.
class bad_peer
{
  public:
    explicit bad_peer(misbehaviour how, std::vector<std::string> chunks = {})
        : how_(how), chunks_(std::move(chunks))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                     listen(listener_, 4) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~bad_peer()
    {
        release_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    bool listening() const { return listening_; }
    std::string received()
    {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }

  private:
    void serve()
    {
        int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        if (how_ == misbehaviour::RESET_AT_ONCE) {
            linger l{1, 0};
            setsockopt(conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(conn);
            return;
        }
        std::string frame = read_frame(conn);
        {
            std::lock_guard<std::mutex> g(lock_);
            received_ = frame;
        }
        if (how_ == misbehaviour::NEVER_ANSWER) {
            while (!release_)
                pause_ms(5);
        }
        if (how_ == misbehaviour::TEN_MEGABYTES) {
            std::string all = reply_pattern(kTenMiB);
            for (size_t at = 0; at < all.size();) {
                ssize_t n = send(conn, all.data() + at, all.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        }
        for (const std::string &c : chunks_)
            if (!send_chunk(conn, c)) break;
        close(conn);
    }

    misbehaviour how_;
    std::vector<std::string> chunks_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> release_{false};
    std::mutex lock_;
    std::string received_;
    std::thread thread_;
};

struct form {
    const char *title;
    std::vector<std::string> argv;
    std::string frame; // what the command sends
};

std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

// One command of each frame form; the word list fills the frame area exactly.
const std::vector<form> &forms()
{
    static const std::vector<form> f = [] {
        std::string word(492, 'w');
        std::string list = be32(512) + be32(1001) + be32(2) + "gdbcfg" + '\0' + word + '\0';
        std::string block = be32(2) + std::string(4, '\1') + std::string(16, '\1') + '\1' +
                            std::string(6, '\1') + '\4';
        return std::vector<form>{
            {"plain", {"getIp"}, plain_frame(12)},
            {"arguments", {"setPort", "8000"}, arg_frame(15, 2, {"8000"})},
            {"joined", {"WriteSensor", "a", "b"}, arg_frame(101, 1, {"a:b"})},
            {"option block", {"setDebug", "-l", "2"}, arg_frame(38, 1, {block})},
            {"full word list", {"gdbcfg", word}, list},
        };
    }();
    return f;
}

std::vector<std::string> zero_chunks()
{
    return {std::string("first\0hidden", 12), std::string("\0all hidden", 11),
            std::string(4096, '\0'), std::string(4095, 'z') + '\0', std::string("last\0", 5)};
}

struct peer_case {
    const char *title;
    misbehaviour how;
    std::vector<std::string> chunks;
    std::string out; // standard output of camdiag
};

class BadPeer : public testing::TestWithParam<peer_case>
{
};

TEST_P(BadPeer, EveryFrameFormEndsAsTheTransportSays)
{
    const peer_case &c = GetParam();
    for (const form &f : forms()) {
        SCOPED_TRACE(f.title);
        bad_peer peer(c.how, c.chunks);
        ASSERT_TRUE(peer.listening());
        run_result r = run_camdiag(f.argv);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        EXPECT_EQ(r.status, 0);
        // A reset that arrives before connect has returned fails the connection instead.
        bool connect_failed = c.how == misbehaviour::RESET_AT_ONCE &&
                              std::regex_match(r.out, std::regex("connect failre errno=[0-9]+"));
        if (!connect_failed) {
            EXPECT_EQ(r.out.size(), c.out.size());
            EXPECT_TRUE(r.out == c.out) << "first bytes: " << hex(r.out.substr(0, 48));
        }
        EXPECT_EQ(r.err, "");
        if (c.how != misbehaviour::RESET_AT_ONCE) {
            EXPECT_EQ(hex(peer.received()), hex(f.frame));
        }
    }
}

std::string trickled()
{
    return std::string("one byte at a time\0, zero bytes too", 35);
}

std::vector<std::string> bytes_of(const std::string &s)
{
    std::vector<std::string> v;
    for (char ch : s)
        v.emplace_back(1, ch);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, BadPeer,
    testing::Values(
        peer_case{"ResetAtOnce", misbehaviour::RESET_AT_ONCE, {}, "\n"},
        peer_case{"TrickleOneByteAtATime", misbehaviour::TRICKLE, bytes_of(trickled()),
                  "one byte at a time, zero bytes too\n"},
        peer_case{"TenMegabytes", misbehaviour::TEN_MEGABYTES, {}, reply_pattern(kTenMiB) + "\n"},
        peer_case{"ZeroByteInEveryChunk", misbehaviour::ZERO_IN_EVERY_CHUNK, zero_chunks(),
                  "first" + std::string(4095, 'z') + "last\n"}),
    [](const testing::TestParamInfo<peer_case> &i) { return i.param.title; });

TEST(QuietPeer, NeverAnsweringKeepsTheClientWaitingUntilStoppedFromOutside)
{
    for (const form &f : forms()) {
        SCOPED_TRACE(f.title);
        bad_peer peer(misbehaviour::NEVER_ANSWER);
        ASSERT_TRUE(peer.listening());
        run_options bound;
        bound.timeout_s = 2;
        run_result r = run_camdiag(f.argv, bound);
        // No timeout of its own: it is still waiting when the bound kills it.
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.signal, SIGKILL);
        EXPECT_EQ(hex(peer.received()), hex(f.frame));
    }
}

// A peer that accepts and closes at once, before the client has written its frame: the
// client is held at its write until the close has reached it.
TEST(QuietPeer, CloseBeforeTheClientWrites)
{
    if (!tracing_available()) GTEST_SKIP() << "no ptrace in this environment";
    for (const form &f : forms()) {
        SCOPED_TRACE(f.title);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        bool closed = false, held = false;
        run_result r = run_traced(installed(f.argv[0]), f.argv, [&](const syscall_stop &s) {
            bool writes = s.nr == SYS_sendto || s.nr == SYS_write || s.nr == SYS_sendmsg;
            if (!s.entry || !writes) return false;
            int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            closed = conn >= 0 && close(conn) == 0;
            pause_ms(50); // the FIN reaches the client's socket
            held = true;
            return true;
        });
        close(listener);
        EXPECT_TRUE(held);
        EXPECT_TRUE(closed);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n");
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    register_private_network();
    return RUN_ALL_TESTS();
}
