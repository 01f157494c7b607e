// A stand-in for the camera's main application on its command port: accepts one connection
// after another, reads one request frame per connection, logs it decoded, answers and closes.
// The frame layout is written out here from the port's contract, not taken from camdiag, so a
// wrong constant on either side shows up in the tests.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// Request frame: big-endian words {total length, CommandCode, count word}, then the payload.
constexpr size_t kHeader = 12;
constexpr size_t kLargestFrame = 1 << 20; // beyond this the length word is not believed
// These command codes have payloads that decode() shows in a special way.
constexpr uint32_t kSetDebug = 38;
constexpr uint32_t kMotionTest = 67;
constexpr uint32_t kWordList = 1001;
constexpr size_t kOptionBlock = 32;

struct code_name {
    int code;
    const char *name;
};

// Built from the command table by the CMD macro, which picks out the code and the name.
constexpr code_name kNames[] = {
#define CMD(name, compared, code, cls, rule) {code, name},
#include "commands.def"
#undef CMD
};

// Entries with a negative code are skipped, because the cast would turn -1 into 0xffffffff and
// match a real code word. Returns null for an unknown code.
const char *name_of(uint32_t code)
{
    for (const code_name &c : kNames)
        if (c.code >= 0 && static_cast<uint32_t>(c.code) == code) return c.name;
    return nullptr;
}

// TEXT picks a reply by command, FIXED, ZERO and BYTES send set data, SILENT closes without a
// byte, and the two resets break the connection after or before the request is read.
enum class answer { TEXT, FIXED, ZERO, BYTES, SILENT, RESET, RESET_AT_ONCE };

struct options {
    int port = 7001;
    long count = 0; // connections to serve; 0: no limit
    answer mode = answer::TEXT;
    std::string fixed;
    size_t bytes = 0;
    // Used with BYTES only: the reply is this many blocks of bytes each.
    int chunks = 1;
    int trickle_ms = -1; // >= 0: the reply goes out one byte at a time
    bool read_rest = false;
    bool log_bytes = false; // each request's bytes after its line, 16 to a line
    std::string dump_path, log_path, ready_path;
};

// Standard output unless main() opens a log file.
FILE *g_log = stdout;

// The bytes are widened before the shift; as plain int, a first byte of 0x80 or more would be
// shifted into the sign bit. 00 00 01 2c gives 300.
uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Escapes quotes, backslashes and what is not printable ASCII, so a newline in a request cannot
// break the log line in two.
std::string quoted(const uint8_t *p, size_t n)
{
    std::string s = "\"";
    char b[8];
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            snprintf(b, sizeof b, "\\x%02x", c);
            s += b;
        }
    }
    return s + "\"";
}

std::string hex_bytes(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

// Argument records {4 + n, n text bytes}; false when they do not fill the payload exactly.
bool decode_records(const uint8_t *p, size_t n, std::vector<std::string> &texts)
{
    size_t at = 0;
    while (at < n) {
        // The length is checked against what is left, n - at, which cannot wrap around as at + len
        // could.
        if (n - at < 4) return false;
        uint32_t len = be32(p + at);
        // A length below 4 would make len - 4 wrap around, and 0 would keep the loop in place. A
        // record 00 00 00 07 "abc" passes and moves at on by 7.
        if (len < 4 || len > n - at) return false;
        texts.push_back(quoted(p + at + 4, len - 4));
        at += len;
    }
    return true;
}

// The caller must have checked that b holds 32 bytes, as b[31] is read in both layouts.
std::string decode_option_block(uint32_t code, const uint8_t *b)
{
    // Large enough for the worst case, where each name byte becomes four characters: 31 * 4 + 2
    // quotes + 15 for the labels and flag is 141.
    char line[160];
    if (code == kSetDebug) {
        // level, display bits, 16-byte module name, name end, fill, option mask.
        snprintf(line, sizeof line, " level=%u display=%u module=%s mask=0x%02x", be32(b),
                 be32(b + 4),
                 quoted(b + 8, strnlen(reinterpret_cast<const char *>(b + 8), 16)).c_str(), b[31]);
    } else {
        // 31-byte command name, flag.
        snprintf(line, sizeof line, " cmd=%s flag=0x%02x",
                 quoted(b, strnlen(reinterpret_cast<const char *>(b), 31)).c_str(), b[31]);
    }
    return line;
}

// Splits the payload at its zero bytes: "a\0bc\0" is shown as "a" "bc". Two zeros in a row give an
// empty word, and text after the last zero is shown as unterminated.
std::string decode_words(const uint8_t *p, size_t n)
{
    std::string s = " words";
    size_t at = 0;
    while (at < n) {
        const void *end = memchr(p + at, 0, n - at);
        if (!end) return s + " unterminated " + quoted(p + at, n - at);
        size_t len = static_cast<size_t>(static_cast<const uint8_t *>(end) - (p + at));
        s += ' ' + quoted(p + at, len);
        at += len + 1;
    }
    return s;
}

// Checks from the outside in: header, total length, then payload, and returns what was decoded up
// to the first thing that does not fit. name is set once the header is whole, and is empty for an
// unknown code; answer_request() uses it to choose the reply. The count word is shown but not
// compared with the number of records.
std::string decode(const std::vector<uint8_t> &f, std::string &name)
{
    char head[96];
    if (f.size() < kHeader) return "short frame: " + hex_bytes(f.data(), f.size());
    uint32_t total = be32(f.data()), code = be32(f.data() + 4), count = be32(f.data() + 8);
    const char *known = name_of(code);
    name = known ? known : "";
    snprintf(head, sizeof head, "%s code=%u count=%u len=%u", known ? known : "(unknown)", code,
             count, total);
    std::string s = head;
    // Reached when the peer stopped after the header but before the announced end.
    if (f.size() != total) return s + " incomplete: " + std::to_string(f.size()) + " bytes";
    const uint8_t *payload = f.data() + kHeader;
    size_t n = f.size() - kHeader;
    if (n == 0) return s;
    if (code == kWordList) return s + decode_words(payload, n);
    std::vector<std::string> texts;
    if (!decode_records(payload, n, texts)) return s + " bad records: " + hex_bytes(payload, n);
    // One record of 4 + 32 bytes is taken as an option block. With another size or more records,
    // the same commands are shown as plain arguments.
    if ((code == kSetDebug || code == kMotionTest) && texts.size() == 1 && n == 4 + kOptionBlock)
        return s + decode_option_block(code, payload + 4);
    s += " args";
    for (const std::string &t : texts)
        s += ' ' + t;
    return s;
}

// A short plausible answer; the text of the first argument where it matters.
std::string reply_text(const std::string &name, const std::vector<uint8_t> &f)
{
    struct canned {
        const char *name, *text;
    };
    static const canned kCanned[] = {
        {"getIp", "ip:192.168.1.10 netmask:255.255.255.0"},
        {"getPort", "port:8000"},
        {"getMtu", "mtu:1500"},
        {"getRtpLen", "main stream rtp packet length:1400"},
        {"getSubRtpLen", "sub stream rtp packet length:1400"},
        {"getPsLen", "ps packet length:1400"},
        {"getPacketType", "packet type:ps"},
        {"getCamVer", "camera version:V3.2.1 build 240611"},
        {"getRtspVer", "rtsp version:2.0.7"},
        {"getPreviewVer", "preview version:1.4.0"},
        {"prtHardInfo", "board:DM365 ram:256MB flash:128MB sensor:1080p"},
        {"getLux", "lux:320"},
        {"getAgingMode", "aging mode:0"},
        {"getAgingTime", "aging time:60"},
        {"getIrstate", "ir pwm near:100 mid:100 far:100"},
    };
    for (const canned &c : kCanned)
        if (name == c.name) return c.text;
    // The header takes 12 bytes and the record length 4, so f[16] is the first character of the
    // first argument; the size test makes sure it was received.
    if (name == "setSerial485Status" && f.size() > kHeader + 4)
        return f[kHeader + 4] == '0' ? "rs485 released" : "rs485 taken back";
    // An empty name comes from an unknown code or from a frame shorter than its header.
    if (name.empty()) return "unknown command";
    return name + " ok";
}

// Flushed line by line, so a test that watches the log sees a request as soon as it is decoded.
void log_line(const std::string &s)
{
    fprintf(g_log, "camcore: %s\n", s.c_str());
    fflush(g_log);
}

// Lines of their own, so that a reader of the log never has to split frames again.
void log_frame_bytes(long serial, const std::vector<uint8_t> &f)
{
    constexpr size_t kPerLine = 16;
    log_line("#" + std::to_string(serial) + " bytes " + std::to_string(f.size()) + ":");
    for (size_t at = 0; at < f.size(); at += kPerLine)
        log_line("  " + hex_bytes(f.data() + at, std::min(kPerLine, f.size() - at)));
}

// Creates the file if needed. With n of 0 it does only that, which main() uses for the ready file.
void append_file(const std::string &path, const uint8_t *p, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // write() may take fewer bytes than asked, so the rest is offered again.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) break;
        p += w;
        n -= static_cast<size_t>(w);
    }
    close(fd);
}

// got is the running total, and n counts from the start of the buffer, not from got. That lets
// read_frame() carry on where it stopped, and tells it how much arrived on failure. End of stream,
// an error and the receive timeout set in serve() all return false.
bool read_exact(int fd, uint8_t *p, size_t n, size_t &got)
{
    while (got < n) {
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// One frame by its total length; what arrived when the peer stops early.
std::vector<uint8_t> read_frame(int fd)
{
    std::vector<uint8_t> f(4);
    size_t got = 0;
    if (!read_exact(fd, f.data(), 4, got)) {
        f.resize(got);
        return f;
    }
    size_t total = be32(f.data());
    // The length is refused before the buffer grows to it. The four bytes read so far are
    // returned, and decode() reports them as a short frame.
    if (total < 4 || total > kLargestFrame) return f;
    f.resize(total);
    // got is 4 here, so for a total of 12 this reads eight more bytes behind the length word.
    if (!read_exact(fd, f.data(), total, got)) f.resize(got);
    return f;
}

// 1500 ms becomes 1 s and 500000000 ns, as tv_nsec must stay below one second. A signal may end
// the sleep early.
void sleep_ms(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Bytes the peer socket has received but its program has not read yet, from /proc/net/tcp
// (the peer is on this loopback, in this network namespace); -1 when it is not found.
long peer_unread(int fd)
{
    sockaddr_in me{}, peer{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) != 0) return -1;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0) return -1;
    FILE *f = fopen("/proc/net/tcp", "r");
    if (!f) return -1;
    char line[512];
    long unread = -1;
    while (fgets(line, sizeof line, f)) {
        unsigned local_port = 0, remote_port = 0;
        unsigned long tx = 0, rx = 0;
        // The heading row does not fit the pattern and is skipped. Ports and queue sizes are
        // hexadecimal in this table.
        if (sscanf(line, " %*d: %*8x:%x %*8x:%x %*x %lx:%lx", &local_port, &remote_port, &tx,
                   &rx) != 4)
            continue;
        // Both ends of a loopback connection have a row. The peer's row has the ports the other
        // way round: its local port is our remote one.
        if (local_port == ntohs(peer.sin_port) && remote_port == ntohs(me.sin_port)) {
            unread = static_cast<long>(rx);
            break;
        }
    }
    fclose(f);
    return unread;
}

// Waits until the peer has read everything sent so far, so that the next write arrives as a
// chunk of its own instead of joining the previous one in the peer's receive queue.
void wait_until_read(int fd)
{
    // Gives up after 5000 rounds of about a millisecond, so a peer that stops reading cannot hold
    // the server for good.
    for (int waited = 0; waited < 5000; ++waited) {
        int unacked = 0;
        // Asked before the peer's queue on purpose: bytes leave this count only once they have
        // reached the peer. In the other order, bytes arriving between the two questions would be
        // missed by both.
        if (ioctl(fd, SIOCOUTQ, &unacked) != 0) return;
        long unread = peer_unread(fd);
        // The peer's socket is gone or cannot be looked up, so there is nothing to wait for.
        if (unread < 0) return;
        if (unacked == 0 && unread == 0) return;
        sleep_ms(1);
    }
}

// A trickle of -1 offers all the data at once, 0 sends single bytes without a pause, and more than
// 0 pauses between bytes but not after the last. Gives up when the peer has gone.
void send_all(int fd, const char *p, size_t n, int trickle_ms)
{
    while (n > 0) {
        size_t step = trickle_ms >= 0 ? 1 : n;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ssize_t w = send(fd, p, step, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
        if (trickle_ms > 0 && n > 0) sleep_ms(trickle_ms);
    }
}

// The reply pattern: position i holds kPattern[i % 62], across chunks.
std::string pattern(size_t from, size_t n)
{
    static const char kPattern[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s(n, '\0');
    // sizeof counts the terminator, hence the - 1 that leaves 62. From position 60, four
    // characters are "YZ01".
    for (size_t i = 0; i < n; ++i)
        s[i] = kPattern[(from + i) % (sizeof kPattern - 1)];
    return s;
}

// With a linger time of zero, close() drops unsent data and sends a reset instead of the normal
// end of stream.
void reset(int fd)
{
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

void answer_request(int fd, const options &o, const std::string &name,
                    const std::vector<uint8_t> &f)
{
    switch (o.mode) {
    case answer::TEXT: {
        std::string t = reply_text(name, f);
        send_all(fd, t.data(), t.size(), o.trickle_ms);
        break;
    }
    case answer::FIXED: send_all(fd, o.fixed.data(), o.fixed.size(), o.trickle_ms); break;
    case answer::ZERO: {
        static const char kFirst[] = "shown\0hidden";
        // sizeof - 1 drops only the final terminator; the zero inside the text is sent, and
        // "hidden" follows it in the same write.
        send_all(fd, kFirst, sizeof kFirst - 1, o.trickle_ms);
        // Makes " after" reach the peer in a later read than the zero byte.
        wait_until_read(fd);
        send_all(fd, " after", 6, o.trickle_ms);
        break;
    }
    case answer::BYTES:
        for (int i = 0; i < o.chunks; ++i) {
            if (i > 0) wait_until_read(fd);
            // The start position goes on from the previous chunk, so the client sees one unbroken
            // pattern. With 100 bytes per chunk, the second starts at 100 % 62 = 38, the letter C.
            std::string chunk = pattern(o.bytes * static_cast<size_t>(i), o.bytes);
            send_all(fd, chunk.data(), chunk.size(), o.trickle_ms);
        }
        break;
    // Nothing to send: serve() closes the connection for SILENT, and returns before this call for
    // the two resets.
    case answer::SILENT:
    case answer::RESET:
    case answer::RESET_AT_ONCE: break;
    }
}

// Handles one connection from start to end and owns fd: each way out closes it, directly or
// through reset().
void serve(int fd, long serial, const options &o)
{
    if (o.mode == answer::RESET_AT_ONCE) {
        // A close first, then the reset: a peer that writes after both is told EPIPE.
        shutdown(fd, SHUT_WR);
        reset(fd);
        log_line("#" + std::to_string(serial) + " reset before reading");
        return;
    }
    timeval tv{10, 0}; // a peer that never sends must not hold the server
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    // Sends small writes at once; otherwise the kernel could gather trickled bytes into larger
    // segments.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::vector<uint8_t> f = read_frame(fd);
    // Dumped before decoding, so a short or malformed frame is kept as it arrived.
    if (!o.dump_path.empty()) append_file(o.dump_path, f.data(), f.size());
    std::string name;
    log_line("#" + std::to_string(serial) + " " + decode(f, name));
    if (o.log_bytes) log_frame_bytes(serial, f);
    // The request has been read and logged by now, which is the difference from RESET_AT_ONCE.
    if (o.mode == answer::RESET) {
        reset(fd);
        return;
    }
    answer_request(fd, o, name, f);
    if (o.read_rest) {
        // The answer ends for the client, whatever it still writes is caught.
        shutdown(fd, SHUT_WR);
        std::vector<uint8_t> rest;
        uint8_t buf[65536];
        // Runs until the peer closes, fails, or sends nothing for the ten seconds of the receive
        // timeout.
        for (;;) {
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            rest.insert(rest.end(), buf, buf + r);
        }
        if (!o.dump_path.empty() && !rest.empty())
            append_file(o.dump_path, rest.data(), rest.size());
        log_line("#" + std::to_string(serial) +
                 " after the answer: " + std::to_string(rest.size()) + " bytes");
    }
    close(fd);
}

// C escapes in a reply text: \n \r \t \\ \0 \xHH.
std::string unescape(const char *s)
{
    std::string r;
    for (; *s; ++s) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (*s != '\\' || !s[1]) {
            r += *s;
            continue;
        }
        ++s;
        switch (*s) {
        case 'n': r += '\n'; break;
        case 'r': r += '\r'; break;
        case 't': r += '\t'; break;
        case '0': r += '\0'; break;
        case 'x': {
            // Looks at s[2] only if s[1] is not the terminator, so it does not read past the end
            // of the text.
            char hex[3] = {s[1], s[1] ? s[2] : '\0', '\0'};
            char *end = nullptr;
            long v = strtol(hex, &end, 16);
            // No hexadecimal digit followed, so "\xg" gives "xg".
            if (end == hex) {
                r += 'x';
                break;
            }
            r += static_cast<char>(v);
            // Skips the one or two digits used; the loop's own step moves past the x. "\x41b"
            // gives "Ab".
            s += end - hex;
            break;
        }
        default: r += *s; break;
        }
    }
    return r;
}

void usage()
{
    fputs("usage: camcore [--port N] [--count N] [--dump FILE] [--log FILE] [--ready FILE]\n"
          "               [--reply TEXT | --reply-zero | --reply-bytes N [--chunks K] |\n"
          "                --silent | --reset | --reset-at-once] [--trickle MS] [--read-rest]\n"
          "               [--log-bytes]\n",
          stderr);
}

// The reply options share o.mode, so the last one given wins. False makes main() print the usage;
// --help takes that way too.
bool parse(int argc, char **argv, options &o)
{
    static const option kLong[] = {
        {"port", required_argument, nullptr, 'p'},
        {"count", required_argument, nullptr, 'n'},
        {"reply", required_argument, nullptr, 'r'},
        {"reply-zero", no_argument, nullptr, 'z'},
        {"reply-bytes", required_argument, nullptr, 'b'},
        {"chunks", required_argument, nullptr, 'k'},
        {"silent", no_argument, nullptr, 's'},
        {"reset", no_argument, nullptr, 'x'},
        {"reset-at-once", no_argument, nullptr, 'X'},
        {"trickle", required_argument, nullptr, 't'},
        {"read-rest", no_argument, nullptr, 'e'},
        {"log-bytes", no_argument, nullptr, 'B'},
        {"dump", required_argument, nullptr, 'd'},
        {"log", required_argument, nullptr, 'l'},
        {"ready", required_argument, nullptr, 'R'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
        switch (c) {
        case 'p': o.port = atoi(optarg); break;
        case 'n': o.count = atol(optarg); break;
        case 'r':
            o.mode = answer::FIXED;
            o.fixed = unescape(optarg);
            break;
        case 'z': o.mode = answer::ZERO; break;
        case 'b':
            o.mode = answer::BYTES;
            o.bytes = strtoul(optarg, nullptr, 10);
            break;
        case 'k': o.chunks = atoi(optarg); break;
        case 's': o.mode = answer::SILENT; break;
        case 'x': o.mode = answer::RESET; break;
        case 'X': o.mode = answer::RESET_AT_ONCE; break;
        case 't': o.trickle_ms = atoi(optarg); break;
        case 'e': o.read_rest = true; break;
        case 'B': o.log_bytes = true; break;
        case 'd': o.dump_path = optarg; break;
        case 'l': o.log_path = optarg; break;
        case 'R': o.ready_path = optarg; break;
        default: return false;
        }
    }
    // atoi() gives 0 for text that is not a number, and these limits refuse that for the port and
    // the chunks. Stray words after the options are refused as well.
    return optind == argc && o.port > 0 && o.port < 65536 && o.chunks > 0;
}

// Returns a listening socket that only this host can reach, or -1.
int listen_loopback(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int one = 1;
    // Lets a new run bind the port while connections of the last run are still in TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    // A log reader that goes away must not end the server through a write to its pipe.
    signal(SIGPIPE, SIG_IGN);
    if (!o.log_path.empty()) {
        g_log = fopen(o.log_path.c_str(), "a");
        if (!g_log) {
            perror(o.log_path.c_str());
            return 1;
        }
    }
    int s = listen_loopback(o.port);
    if (s < 0) {
        perror("camcore: 127.0.0.1");
        return 1;
    }
    log_line("listening on 127.0.0.1:" + std::to_string(o.port));
    // Created only once the socket is listening, so whoever waits for this file can connect at
    // once.
    if (!o.ready_path.empty()) append_file(o.ready_path, nullptr, 0);

    // Connections are served one after another, and only accepted ones count towards the limit.
    for (long served = 0; o.count == 0 || served < o.count;) {
        int fd = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted wait, or a client that left before it was accepted, is no reason to
            // stop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            perror("camcore: accept");
            return 1;
        }
        // The increment comes before the call, so the numbers in the log start at 1.
        serve(fd, ++served, o);
    }
    close(s);
    return 0;
}
