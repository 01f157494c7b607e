// The virtual camera board's runner (started by tools/board, which builds what it needs first):
// boots QEMU's versatilepb with the board of sim/vboard and the deployable tarball, passes the
// console through, and ends with the command's exit status. Every way out (a signal, QEMU
// ending, a bound) stops QEMU, puts the caller's terminal back and removes the work folder.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "run.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace
{

// Exit statuses besides the command's own (documented in docs/board.md).
constexpr int kUsage = 2;
// Returned when either time bound runs out, the one for booting or the one for the command; the
// message printed before it says which.
constexpr int kBound = 124;
constexpr int kBoardFailed = 125;
// Added to the number of the signal that stopped the runner, so SIGTERM (15) gives 143. A served
// board ended by SIGINT, SIGTERM or SIGHUP returns 0 instead.
constexpr int kSignalBase = 128;

// Seconds, and only for run: shell and serve get 0 from parse, which means no bound.
constexpr int kDefaultRunBound = 300;
constexpr int kDefaultBootLimit = 60;
// Once the guest has reported a status or a failure, QEMU has this long to end by itself before it
// is stopped.
constexpr long long kPowerOffGraceMs = 5000;
constexpr long long kQemuTermGraceMs = 2000;
// Bytes of each log shown after a failure. The buffers may grow to four times this before
// keep_tail cuts them, so that not every append has to move the text.
constexpr size_t kLogTail = 16384;
constexpr long long kCardMiB = 64;
// Reading of the caller's input pauses at this size. One read of up to 64 KiB can still carry the
// held input past it.
constexpr size_t kHeldInput = 1 << 20;

const std::string top = BOARD_TOP_DIR;
const std::string vboard = top + "/build/vboard";
const std::string armel = top + "/build/armv5te";

enum class mode { run, shell, serve };

struct settings {
    mode how = mode::run;
    std::string card = "none";
    std::string board;
    std::string scenario;
    std::vector<std::string> files;
    std::string uart1;
    std::string tarball;
    bool camcore = true;
    // Seconds; -1 means not given and does not survive parse, 0 means no bound.
    int timeout = -1;
    bool icount = false;
    bool no_aslr = false;
    std::vector<std::string> command;
};

void say(const std::string &text)
{
    std::string line = "tools/board: " + text + "\n";
    ssize_t n = write(2, line.data(), line.size());
    (void)n;
}

int usage_error(const std::string &why)
{
    say(why + " (tools/board --help)");
    return kUsage;
}

// Digits only, at most seven of them, so std::stoi cannot overflow and a later multiplication by
// 1000 fits easily. A sign, a space or an empty string is refused, and *out then keeps its old
// value.
bool whole_number(const std::string &s, int *out)
{
    if (s.empty() || s.size() > 7 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::stoi(s);
    return true;
}

// The options; an empty string, or why they cannot be read.
std::string parse(int argc, char **argv, settings &s)
{
    // argv[1] must exist; main has already turned away a call without a mode.
    std::string m = argv[1];
    if (m == "run")
        s.how = mode::run;
    else if (m == "shell")
        s.how = mode::shell;
    else if (m == "serve")
        s.how = mode::serve;
    else
        return "unknown mode '" + m + "' (run, shell, serve, card)";
    // The loop leaves i at the first word after "--", or at argc when there is none, and the words
    // from there on are the command, taken unread even if they look like options.
    int i = 2;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--no-camcore") {
            s.camcore = false;
            continue;
        }
        if (a == "--icount") {
            s.icount = true;
            continue;
        }
        if (a == "--no-aslr") {
            s.no_aslr = true;
            continue;
        }
        static const char *const with_value[] = {"--card",  "--board",   "--scenario", "--file",
                                                 "--uart1", "--tarball", "--timeout"};
        if (std::find(std::begin(with_value), std::end(with_value), a) == std::end(with_value))
            return "unknown option '" + a + "'";
        if (i + 1 >= argc) return a + " needs a value";
        // The next word is the value whatever it looks like: "--card --" takes "--" as the card
        // and does not end the options.
        std::string v = argv[++i];
        // --timeout has no test of its own and falls to the last branch. An option added to
        // with_value needs a branch here, or its value would be read as the timeout.
        if (a == "--card")
            s.card = v;
        else if (a == "--board")
            s.board = v;
        else if (a == "--scenario")
            s.scenario = v;
        else if (a == "--file")
            s.files.push_back(v);
        else if (a == "--uart1")
            s.uart1 = v;
        else if (a == "--tarball")
            s.tarball = v;
        else if (!whole_number(v, &s.timeout))
            return "--timeout " + v + ": not a number of seconds";
    }
    for (; i < argc; ++i)
        s.command.emplace_back(argv[i]);
    if (s.how == mode::run && s.command.empty()) return "run needs -- COMMAND";
    if (s.how == mode::shell && !s.command.empty()) return "shell takes no command";
    // Only a missing timeout is replaced. An explicit 0 stays and means no bound, for run as well.
    if (s.timeout < 0) s.timeout = s.how == mode::run ? kDefaultRunBound : 0;
    if (!s.scenario.empty() && !s.board.empty())
        return "--board and --scenario both choose the board; give one";
    return "";
}

// ---- card images -------------------------------------------------------------------------

// One primary FAT32 (LBA) partition from sector 2048 to the end of a 64 MiB card.
bool write_mbr(int fd)
{
    // A MiB is 2048 sectors of 512 bytes, so the partition has 64 * 2048 - 2048 = 129024 sectors.
    // That is the 64512 blocks of 1 KiB make_card gives mkfs.vfat; the two figures must change
    // together.
    constexpr uint32_t first = 2048, sectors = kCardMiB * 2048 - first;
    unsigned char entry[16] = {0x00, 0x20, 0x21, 0x00, 0x0c, 0xfe, 0xff, 0xff};
    // Start and length go in as little-endian words at offsets 8 and 12: 2048 (0x800) becomes 00
    // 08 00 00, and 129024 (0x1f800) becomes 00 f8 01 00.
    for (int b = 0; b < 4; ++b) {
        entry[8 + b] = (first >> (8 * b)) & 0xff;
        entry[12 + b] = (sectors >> (8 * b)) & 0xff;
    }
    // Just the first table entry and the two closing bytes of the sector are written. The other
    // entries stay zero because make_card has extended the new, empty file before this call.
    const unsigned char signature[2] = {0x55, 0xaa};
    return pwrite(fd, entry, sizeof entry, 446) == sizeof entry &&
           pwrite(fd, signature, sizeof signature, 510) == sizeof signature;
}

int make_card(const std::string &kind, const std::string &image)
{
    std::vector<std::string> mkfs = {"mkfs.vfat", "-n", "CAMERA"};
    if (kind == "partitioned")
        mkfs.insert(mkfs.end(), {"--offset", "2048", image, "64512"});
    else if (kind == "bare")
        mkfs.push_back(image);
    else if (kind == "small")
        mkfs.insert(mkfs.end(), {image, "8192"});
    else
        return usage_error("unknown card kind '" + kind + "' (partitioned, bare, small)");
    // The kind was checked first, so a mistyped kind leaves an existing image alone. The old file
    // is unlinked and a new one made, so a board still running on the old image keeps its own
    // file.
    unlink(image.c_str());
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        say(image + ": " + strerror(errno));
        return kBoardFailed;
    }
    // The size is 64 << 20 = 67108864 bytes for every kind, a power of two as take_card demands. A
    // "small" card differs only in its file system, which covers 8192 blocks of 1 KiB, or 8 MiB.
    bool ok = ftruncate(fd, kCardMiB << 20) == 0 && (kind != "partitioned" || write_mbr(fd));
    // close comes first in the condition so that the descriptor is closed after a failure too, and
    // an error reported only at close still counts.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        say(image + ": cannot be written");
        return kBoardFailed;
    }
    run_result r = run_program("/usr/sbin/mkfs.vfat", mkfs);
    if (r.status != 0) {
        say("mkfs.vfat failed on " + image + ": " + r.err);
        return kBoardFailed;
    }
    return 0;
}

// The image file a drive name stands for ("" when QEMU alone can judge it), *rules the rules
// file of a blkdebug drive.
std::string card_image(const std::string &drive, std::string *rules)
{
    const std::string blkdebug = "blkdebug:";
    // "blkdebug:/tmp/r.conf:/tmp/card.img" gives the rules file /tmp/r.conf and the image
    // /tmp/card.img. Everything after the second colon belongs to the image name.
    if (drive.rfind(blkdebug, 0) == 0) {
        size_t colon = drive.find(':', blkdebug.size());
        if (colon == std::string::npos) return "";
        *rules = drive.substr(blkdebug.size(), colon - blkdebug.size());
        return drive.substr(colon + 1);
    }
    // Any other name with a colon is left to QEMU: the empty result makes board skip the checks
    // and the lock of take_card.
    if (drive.find(':') != std::string::npos) return "";
    return drive;
}

// Opens, checks and locks the card image for the run; the descriptor, or -1 with *why.
int take_card(const std::string &image, std::string *why)
{
    // *why must be empty on entry, since an empty *why after the checks is what counts as success.
    // The lock lives as long as this descriptor, which the caller keeps in run_state until
    // clean_up; O_CLOEXEC keeps it out of the programs started meanwhile.
    int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *why = "card image " + image + ": " + strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        *why = image + " is not a card image file";
    else if (st.st_size == 0)
        *why = "card image " + image + " is empty (0 bytes): make one with tools/board card";
    else if ((st.st_size & (st.st_size - 1)) != 0)
        *why = "card image " + image + " has " + std::to_string(st.st_size) +
               " bytes: QEMU takes only sizes that are powers of two (e.g. 64 MiB)";
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        *why = "card image " + image + " is in use by another board run";
    // The checks form one chain, so the lock is tried only on a regular file of a usable size. For
    // the size, n & (n - 1) is 0 just for powers of two: 67108864 passes, 67108865 leaves 67108864
    // and is refused.
    if (why->empty()) return fd;
    close(fd);
    return -1;
}

// ---- the guest root ------------------------------------------------------------------------

// "," doubled, as QEMU's option values want it.
std::string qemu_value(const std::string &s)
{
    // "/tmp/a,b" becomes "/tmp/a,,b"; a single comma would end the value and start the next
    // option.
    std::string out;
    for (char c : s) {
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

bool write_file(const std::string &path, const std::string &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The data goes out in one write, and a short count is reported as a failure rather than
    // continued.
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && ok;
}

// A newc archive of the contents of `dir`, names sorted; extra: cpio's options.
bool archive(const std::string &dir, const std::vector<std::string> &extra, const std::string &out,
             std::string *why)
{
    run_options o;
    o.cwd = dir;
    o.timeout_s = 120;
    // Run inside dir, find prints names relative to it, such as ./etc/vboard, and these become
    // paths below the guest's root. -mindepth 1 leaves out "." itself.
    run_result found = run_program("/usr/bin/find", {"find", ".", "-mindepth", "1"}, o);
    if (found.status != 0) {
        *why = "find failed in " + dir + ": " + found.err;
        return false;
    }
    std::vector<std::string> names;
    for (size_t from = 0, nl; (nl = found.out.find('\n', from)) != std::string::npos; from = nl + 1)
        names.push_back(found.out.substr(from, nl - from));
    // Sorting puts a folder before what it holds ("./etc" before "./etc/vboard"), which unpacking
    // needs, and gives the same order whatever order the host's file system lists.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        o.input += n + "\n";
    std::vector<std::string> cpio = {"cpio", "-o", "-H", "newc", "--quiet"};
    cpio.insert(cpio.end(), extra.begin(), extra.end());
    // The same options serve again: cpio runs in dir, reads the sorted names from its input and
    // has the same 120 seconds.
    run_result r = run_program("/usr/bin/cpio", cpio, o);
    if (r.status != 0 || !write_file(out, r.out)) {
        *why = "cpio failed for " + dir + ": " + r.err;
        return false;
    }
    return true;
}

// The archive of a tarball or of sim/camcore, made once per content in build/vboard/parts.
std::string cached_part(const std::string &name, const std::string &file, const std::string &work,
                        std::string *why)
{
    // The first 16 hex digits of the file's SHA-256 are part of the cached name, so a changed file
    // gets a new entry and an old one is never mistaken for it.
    run_result sum = run_program("/usr/bin/sha256sum", {"sha256sum", file});
    if (sum.status != 0 || sum.out.size() < 16) {
        *why = "cannot read " + file + ": " + sum.err;
        return "";
    }
    std::string cache = vboard + "/parts";
    std::error_code ec;
    fs::create_directories(cache, ec);
    std::string out = cache + "/" + name + "-" + sum.out.substr(0, 16) + ".cpio";
    // A file under this name is complete, because it only gets there by the rename further down.
    // The work of unpacking and archiving is then skipped.
    if (access(out.c_str(), F_OK) == 0) return out;
    std::string dir = work + "/" + name;
    if (mkdir(dir.c_str(), 0755) != 0) {
        *why = dir + ": " + strerror(errno);
        return "";
    }
    // A tarball is unpacked with its own modes and numeric owners; the other part is a single
    // program, placed at /sim/camcore in the guest.
    if (name == "tarball") {
        run_result t =
            run_program("/usr/bin/tar", {"tar", "xzf", file, "-C", dir, "--same-permissions",
                                         "--same-owner", "--numeric-owner"});
        if (t.status != 0) {
            *why = "cannot unpack " + file + ": " + t.err;
            return "";
        }
    } else {
        fs::create_directory(dir + "/sim", ec);
        fs::copy_file(file, dir + "/sim/camcore", ec);
        if (ec) {
            *why = "cannot copy " + file + ": " + ec.message();
            return "";
        }
    }
    // Runs at the same time may make the same part: each writes its own and renames it.
    std::string mine = out + "." + std::to_string(getpid());
    // The rename stays within one folder, so another run sees either no part or a whole one. When
    // two runs make the same part, the later rename replaces a file made from the same content.
    if (!archive(dir, {}, mine, why) || rename(mine.c_str(), out.c_str()) != 0) {
        unlink(mine.c_str());
        if (why->empty()) *why = out + ": " + strerror(errno);
        return "";
    }
    fs::remove_all(dir, ec);
    return out;
}

// A guest path made of plain names, absolute: nothing can land outside the guest root.
bool plain_guest_path(const std::string &p)
{
    if (p.size() < 2 || p[0] != '/' || p.back() == '/') return false;
    // For "/ab/c" the parts are "ab" and "c", after which from is 6, past the size of 5, and the
    // loop ends. "/a//b" fails on its empty part and "/a/../b" on "..".
    for (size_t from = 1; from <= p.size();) {
        size_t slash = p.find('/', from);
        if (slash == std::string::npos) slash = p.size();
        std::string part = p.substr(from, slash - from);
        if (part.empty() || part == "." || part == "..") return false;
        from = slash + 1;
    }
    return true;
}

// The run's own part: its settings in /etc/vboard and the --file files.
bool run_part(const settings &s, const std::string &work, std::string *why)
{
    std::string run = work + "/run";
    std::error_code ec;
    fs::create_directories(run + "/etc/vboard", ec);
    // Each word keeps its closing NUL, which is where the guest's launcher splits them: "ls" and
    // "-l" become six bytes. Words may therefore hold spaces and quotes unchanged. Without a
    // command the file is not written, and the launcher then starts the interactive shell.
    std::string words;
    for (const std::string &w : s.command)
        words += w + '\0';
    bool ok = write_file(run + "/etc/vboard/card", s.card == "none" ? "no\n" : "yes\n") &&
              write_file(run + "/etc/vboard/board", s.board + "\n") &&
              write_file(run + "/etc/vboard/camcore", s.camcore ? "yes\n" : "no\n") &&
              write_file(run + "/etc/vboard/aslr", s.no_aslr ? "0\n" : "2\n") &&
              (s.command.empty() || write_file(run + "/etc/vboard/command", words));
    if (!ok) {
        *why = "cannot write the run's settings in " + run;
        return false;
    }
    for (const std::string &f : s.files) {
        // The last colon divides the pair, so the host path may contain colons: "a:b:/etc/x" takes
        // the host file "a:b". Without a colon the guest path is empty and is refused just below.
        size_t colon = f.rfind(':');
        std::string host = colon == std::string::npos ? "" : f.substr(0, colon);
        std::string guest = colon == std::string::npos ? "" : f.substr(colon + 1);
        if (!plain_guest_path(guest)) {
            *why = "--file " + f + ": the guest path must be absolute, without . or ..";
            return false;
        }
        struct stat st;
        if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            *why = "--file " + f + ": no such file " + host;
            return false;
        }
        // The strings are joined before they become a path. The path operator / would drop the run
        // folder, because guest is absolute.
        fs::path target = run + guest;
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(host, target, fs::copy_options::overwrite_existing, ec);
        // All twelve mode bits are set again explicitly, so the guest sees the host file's mode,
        // set-user-ID and sticky bits included.
        if (!ec) fs::permissions(target, static_cast<fs::perms>(st.st_mode & 07777), ec);
        if (ec) {
            *why = "--file " + f + ": " + ec.message();
            return false;
        }
    }
    // Every entry is recorded as owned by root in the guest, whoever runs the runner.
    return archive(run, {"-R", "0:0"}, work + "/run.cpio", why);
}

bool concatenate(const std::vector<std::string> &parts, const std::string &out)
{
    // The kernel unpacks joined cpio archives one after another, so a file in a later part
    // replaces the same path from an earlier one. The order of parts is thus an order of
    // precedence.
    std::string all;
    for (const std::string &p : parts) {
        int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        char buf[65536];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            all.append(buf, n);
        close(fd);
        if (n < 0) return false;
    }
    return write_file(out, all);
}

// ---- supervision -------------------------------------------------------------------------

// What every way out undoes; filled in as the run goes.
struct run_state {
    // Empty until the folder exists; clean_up removes only a folder named here.
    std::string work;
    // Holds the lock on the card image; closing it gives the card up.
    int card_fd = -1;
    bool tty_saved = false;
    termios tty{};
    pid_t qemu = -1;
    int qemu_status = 0;
    bool qemu_ended = false;
    std::string console_tail; // for the log dump
    std::string board_log;    // ttyAMA2: the kernel's and /init's lines
};

void keep_tail(std::string &s, const char *data, size_t n)
{
    s.append(data, n);
    // Past 65536 bytes the text is cut to its last 16384. What is kept is thus at least the tail
    // that show_logs prints, once that much has arrived.
    if (s.size() > 4 * kLogTail) s.erase(0, s.size() - kLogTail);
}

std::string tail(const std::string &s)
{
    std::string t = s.size() > kLogTail ? s.substr(s.size() - kLogTail) : s;
    std::erase(t, '\r');
    return t;
}

std::string last_line(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    size_t nl = text.rfind('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

void show_logs(const run_state &st)
{
    std::string text = "---- board console (ttyAMA0) ----\n" + tail(st.console_tail);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "---- kernel and /init (ttyAMA2) ----\n" + tail(st.board_log);
    if (!text.empty() && text.back() != '\n') text += '\n';
    // QEMU's own log is in the work folder, so the logs have to be shown before clean_up removes
    // it.
    std::string qemu = read_file(st.work + "/qemu.log");
    if (!qemu.empty()) text += "---- qemu-system-arm ----\n" + qemu;
    if (text.back() != '\n') text += '\n';
    text += "----\n";
    ssize_t n = write(2, text.data(), text.size());
    (void)n;
}

bool reap_qemu(run_state &st, int flags)
{
    // True means there is no QEMU left to wait for: none was started, it was reaped earlier, or it
    // is reaped now. After that its process number is not used again, since the system may give it
    // to another process.
    if (st.qemu < 0 || st.qemu_ended) return true;
    int w;
    pid_t r;
    while ((r = waitpid(st.qemu, &w, flags)) < 0 && errno == EINTR) {
    }
    // With WNOHANG, waitpid returns 0 while QEMU still runs, which ends up here as false.
    if (r != st.qemu) return false;
    st.qemu_ended = true;
    st.qemu_status = w;
    return true;
}

bool await_qemu(run_state &st, long long ms)
{
    long long until = monotonic_ms() + ms;
    while (!reap_qemu(st, WNOHANG)) {
        if (monotonic_ms() >= until) return false;
        usleep(20000);
    }
    return true;
}

void stop_qemu(run_state &st)
{
    // SIGTERM first, then up to two seconds of waiting, then SIGKILL. The last wait blocks, so on
    // return QEMU has been reaped and no longer writes to the pipes, the card or the log.
    if (st.qemu < 0 || reap_qemu(st, WNOHANG)) return;
    kill(st.qemu, SIGTERM);
    if (await_qemu(st, kQemuTermGraceMs)) return;
    kill(st.qemu, SIGKILL);
    reap_qemu(st, 0);
}

// Undoes everything; safe to call more than once.
void clean_up(run_state &st)
{
    // QEMU goes first, because it still uses the work folder and the card. The card's lock is
    // given up last, so no other run can take the image while this QEMU has it open. Each step
    // clears its own mark, which is what makes a second call do nothing.
    stop_qemu(st);
    if (st.tty_saved) tcsetattr(0, TCSANOW, &st.tty);
    st.tty_saved = false;
    if (!st.work.empty()) {
        std::error_code ec;
        fs::remove_all(st.work, ec);
        st.work.clear();
    }
    if (st.card_fd >= 0) close(st.card_fd);
    st.card_fd = -1;
}

// The signals that end the runner (every asynchronous one whose default ends a process), and
// those that would stop it or are noise. All are taken through a signalfd.
sigset_t handled_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,  SIGTERM,   SIGUSR1,
                  SIGUSR2, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,  SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGWINCH, SIGURG})
        sigaddset(&set, s);
    // A loop rather than a list, because the C library sets the real-time range at run time.
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

bool ends_runner(int sig)
{
    // The signals named here are read and dropped. SIGCHLD still has a use: it wakes the main
    // loop, which then looks whether QEMU has ended.
    return sig != SIGCHLD && sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU &&
           sig != SIGWINCH && sig != SIGURG;
}

// A descriptor that is not ready is waited for a few seconds at most; the served terminal not
// at all: it holds 64 KiB before it refuses, so then nobody reads it and the bytes are dropped.
bool write_all(int fd, const char *data, size_t n, bool wait = true)
{
    int waits = 0;
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        // The count covers the whole call and is not reset by progress: 50 waits of 100 ms, about
        // five seconds. On false, part of the data may already have been written.
        if (w < 0 && errno == EAGAIN && wait && ++waits <= 50) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) return false;
        data += w;
        n -= w;
    }
    return true;
}

int open_fifo(const std::string &path)
{
    // A path that exists already is an error. As the runner holds both ends, reads of an empty
    // pipe give EAGAIN and never an end of file, so QEMU's end has to be noticed through
    // reap_qemu.
    if (mkfifo(path.c_str(), 0600) != 0) return -1;
    // Read-write: never blocks on the other side's open, and QEMU's end of it is never seen.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

pid_t start_qemu(const std::vector<std::string> &args, const std::string &log,
                 const sigset_t &mask_before)
{
    // Taken before the fork: if the runner dies before the child has asked for its death signal,
    // that signal never comes, and the changed parent number is the only sign.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // QEMU ends with the runner even when the runner is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // In a process group of its own, QEMU gets none of the signals the terminal's keys send to the
    // runner's group; the runner decides when it stops.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0) _exit(127);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Ignored signals and the signal mask both survive exec. Without these two steps QEMU would
    // inherit the runner's blocked SIGTERM, and stop_qemu would have to wait for SIGKILL each
    // time.
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Keeps an unfinished line between reads, so "vboard: re" followed by "ady\n" comes out as one
// line. One reader must serve one stream only.
struct line_reader {
    std::string partial;
    // Complete lines of `data`, carriage returns dropped.
    std::vector<std::string> feed(const char *data, size_t n)
    {
        std::vector<std::string> lines;
        for (size_t i = 0; i < n; ++i) {
            if (data[i] == '\r') continue;
            if (data[i] != '\n') {
                // Beyond 4096 characters the rest of a line is dropped, so output without line
                // ends cannot grow the buffer without limit.
                if (partial.size() < 4096) partial += data[i];
                continue;
            }
            lines.push_back(partial);
            partial.clear();
        }
        return lines;
    }
};

struct outcome {
    bool ready = false;
    // Tells a reported status of 0 from no report at all.
    bool status_seen = false;
    int status = 0;
    std::string failed; // /init's reason
    bool panicked = false;
};

void read_board_lines(const std::vector<std::string> &lines, outcome &o)
{
    for (const std::string &l : lines) {
        if (l == "vboard: ready") o.ready = true;
        // The first status line wins and later ones change nothing. The prefix is 15 characters,
        // so "vboard: status 139" gives 139.
        if (!o.status_seen && l.rfind("vboard: status ", 0) == 0) {
            o.status_seen = true;
            o.status = atoi(l.c_str() + 15);
        }
        if (o.failed.empty() && l.rfind("vboard: failed ", 0) == 0) o.failed = l.substr(15);
        if (l.find("Kernel panic") != std::string::npos) o.panicked = true;
    }
}

// A pseudo-terminal for `serve`: the master, *slave kept open so that the station may close
// and open it again; *name its path.
int open_serve_pty(int *slave, std::string *name)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char buf[128];
    // The slave side can be opened only after grantpt and unlockpt, so their order matters.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, buf, sizeof buf) != 0)
        return -1;
    *name = buf;
    *slave = open(buf, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*slave < 0) return -1;
    // Only the master is made non-blocking. The main loop reads it until nothing is left, and
    // write_all relies on EAGAIN to drop output nobody reads.
    int fl = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, fl | O_NONBLOCK);
    return master;
}

// Checks the inputs, builds the initrd, starts QEMU and carries data between it and the caller
// until something ends the run, then chooses the exit status. Early returns undo nothing
// themselves: what must be undone is recorded in st as soon as it exists, and main calls clean_up
// after every return.
int board(const settings &s, run_state &st, int sigfd, const sigset_t &mask_before)
{
    std::string why;
    // Everything the board needs, before any of it is made.
    const std::string kernel = vboard + "/zImage", dtb = vboard + "/board.dtb",
                      base = vboard + "/base.cpio";
    for (const std::string &f : {kernel, dtb, base}) {
        if (access(f.c_str(), R_OK) != 0) {
            say("no " + f + ": the board is not built (sim/vboard/build)");
            return kBoardFailed;
        }
    }
    // --tarball comes before BOARD_TARBALL, and that before a search of the build folder. If
    // several files there match, the one listed last is used, and the listing has no set order.
    std::string tarball = s.tarball;
    if (tarball.empty() && getenv("BOARD_TARBALL")) tarball = getenv("BOARD_TARBALL");
    if (tarball.empty()) {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(armel, ec)) {
            std::string n = e.path().filename();
            if (n.starts_with("camdiag-pt-") && n.ends_with("-armv5te.tar.gz")) tarball = e.path();
        }
        if (tarball.empty()) {
            say("no tarball in " + armel +
                " (tools/board builds it: configure and package the "
                "armv5te preset)");
            return kBoardFailed;
        }
    }
    struct stat sb;
    if (stat(tarball.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        say(tarball + ": no such tarball");
        return kBoardFailed;
    }
    const std::string camcore = armel + "/sim/camcore/camcore";
    if (s.camcore && access(camcore.c_str(), X_OK) != 0) {
        say("no " + camcore + ": build the armv5te preset's camcore, or give --no-camcore");
        return kBoardFailed;
    }
    if (s.card != "none") {
        std::string rules;
        std::string image = card_image(s.card, &rules);
        if (!rules.empty() && access(rules.c_str(), R_OK) != 0) {
            say("blkdebug rules " + rules + ": " + strerror(errno));
            return kBoardFailed;
        }
        // The image is locked before the slow steps, so a card in use is reported at once. An
        // empty image name skips this and leaves the drive to QEMU.
        if (!image.empty() && (st.card_fd = take_card(image, &why)) < 0) {
            say(why);
            return kBoardFailed;
        }
    }
    // Emptying the file now also shows, before anything is booted, whether it can be written.
    if (!s.uart1.empty() && !write_file(s.uart1, "")) {
        say("--uart1 " + s.uart1 + ": " + strerror(errno));
        return kBoardFailed;
    }

    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/board.XXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        say("cannot make a work folder " + pattern + ": " + strerror(errno));
        return kBoardFailed;
    }
    // Absolute: QEMU and the archivers run in other folders.
    char *absolute = realpath(pattern.c_str(), nullptr);
    st.work = absolute ? absolute : pattern;
    free(absolute);

    // From the general to the particular: base, tarball, camcore, then the run's own part. Being
    // last, a --file file replaces one of the same path from the others.
    std::vector<std::string> parts = {base};
    std::string p = cached_part("tarball", tarball, st.work, &why);
    if (p.empty()) {
        say(why);
        return kBoardFailed;
    }
    parts.push_back(p);
    if (s.camcore) {
        p = cached_part("camcore", camcore, st.work, &why);
        if (p.empty()) {
            say(why);
            return kBoardFailed;
        }
        parts.push_back(p);
    }
    if (!run_part(s, st.work, &why)) {
        say(why);
        return kBoardFailed;
    }
    parts.push_back(st.work + "/run.cpio");
    if (!concatenate(parts, st.work + "/initrd")) {
        say("cannot write " + st.work + "/initrd");
        return kBoardFailed;
    }
    // run_program ignores SIGPIPE for its writes; from here on it ends the runner like the rest.
    signal(SIGPIPE, SIG_DFL);

    // The two named pipes of each QEMU "pipe" character device: PATH.in is what the guest reads.
    int console_in = open_fifo(st.work + "/console.in");
    int console_out = open_fifo(st.work + "/console.out");
    int ctl_in = open_fifo(st.work + "/ctl.in");
    int ctl_out = open_fifo(st.work + "/ctl.out");
    if (console_in < 0 || console_out < 0 || ctl_in < 0 || ctl_out < 0) {
        say("cannot make the console's pipes in " + st.work);
        return kBoardFailed;
    }

    std::vector<std::string> q = {"qemu-system-arm",
                                  "-M",
                                  "versatilepb",
                                  "-cpu",
                                  "arm926",
                                  "-m",
                                  "128",
                                  "-kernel",
                                  kernel,
                                  "-dtb",
                                  dtb,
                                  "-initrd",
                                  st.work + "/initrd",
                                  "-append",
                                  "console=ttyAMA2 rdinit=/init panic=1",
                                  "-display",
                                  "none",
                                  "-monitor",
                                  "none",
                                  "-nic",
                                  "none",
                                  "-no-reboot",
                                  "-audiodev",
                                  "none,id=silent",
                                  "-global",
                                  "pl041.audiodev=silent",
                                  "-chardev",
                                  "pipe,id=console,path=" + qemu_value(st.work + "/console"),
                                  "-chardev",
                                  "pipe,id=ctl,path=" + qemu_value(st.work + "/ctl"),
                                  "-serial",
                                  "chardev:console"};
    // QEMU numbers the serial ports in the order of the -serial options: console is ttyAMA0, this
    // one ttyAMA1 and ctl ttyAMA2. The null port has to be given even when unused, or ctl would
    // move up to ttyAMA1.
    if (s.uart1.empty()) {
        q.insert(q.end(), {"-serial", "null"});
    } else {
        q.insert(q.end(), {"-chardev", "file,id=uart1,path=" + qemu_value(s.uart1), "-serial",
                           "chardev:uart1"});
    }
    q.insert(q.end(), {"-serial", "chardev:ctl"});
    if (s.card != "none")
        q.insert(q.end(), {"-drive", "if=sd,format=raw,file=" + qemu_value(s.card)});
    if (s.icount) q.insert(q.end(), {"-icount", "shift=0,sleep=off"});

    // Where the console goes: the caller's standard input and output, or a pseudo-terminal.
    int in_fd = 0, out_fd = 1, serve_slave = -1;
    std::string serve_name;
    if (s.how == mode::serve) {
        // The master serves both directions, so whoever opens the slave is both the console's
        // input and its output.
        in_fd = out_fd = open_serve_pty(&serve_slave, &serve_name);
        if (in_fd < 0) {
            say("cannot open a pseudo-terminal");
            return kBoardFailed;
        }
    }

    st.qemu = start_qemu(q, st.work + "/qemu.log", mask_before);
    if (st.qemu < 0) {
        say("cannot start qemu-system-arm");
        return kBoardFailed;
    }
    if (s.how == mode::serve) {
        // This line is all that serve writes to standard output; the console's own output goes to
        // the pseudo-terminal.
        std::string line = "console: " + serve_name + "\n";
        write_all(1, line.data(), line.size());
    }
    // Also used further down: a terminal's input does not make the runner send "eof N".
    bool input_is_tty = s.how != mode::serve && isatty(0);
    // Started in the background (tools/board ... &) the terminal stays the shell's.
    if (input_is_tty && tcgetpgrp(0) == getpgrp() && tcgetattr(0, &st.tty) == 0) {
        // Every key goes to the guest's terminal as it is (Ctrl-C too).
        st.tty_saved = true;
        termios raw = st.tty;
        cfmakeraw(&raw);
        tcsetattr(0, TCSADRAIN, &raw);
    }

    const char *limit_env = getenv("BOARD_BOOT_LIMIT");
    int boot_limit = kDefaultBootLimit;
    // A value that is not a plain number is passed over without a message and the default holds.
    if (limit_env && !whole_number(limit_env, &boot_limit)) boot_limit = kDefaultBootLimit;
    // One deadline serves two phases: first the boot limit, then, from the ready line on, the
    // command's timeout, or 0 for none.
    long long deadline = monotonic_ms() + boot_limit * 1000LL;
    long long power_off_by = 0;
    outcome o;
    line_reader board_lines;
    std::string pending; // input for the console, held until the board is up
    long long sent = 0;  // bytes given to the console
    bool input_open = true, eof_told = false;
    int bound_hit = 0; // 1: boot, 2: the command
    int stopped_by = 0;

    while (true) {
        pollfd fds[4] = {{sigfd, POLLIN, 0},
                         {console_out, POLLIN, 0},
                         {ctl_out, POLLIN, 0},
                         {input_open ? in_fd : -1, POLLIN, 0}};
        // Held input is bounded: more is read once the guest has taken some.
        if ((o.ready && !pending.empty()) || pending.size() >= kHeldInput) fds[3].fd = -1;
        // The sleep lasts until the nearest time limit, and at most a second. Nothing polls the
        // console pipe for room, so held input shortens the sleep to 10 ms and the write is simply
        // tried again.
        long long now = monotonic_ms();
        long long wake = deadline ? deadline : now + 1000;
        if (power_off_by) wake = std::min(wake, power_off_by);
        if (o.ready && !pending.empty()) wake = std::min(wake, now + 10);
        int wait_ms = static_cast<int>(std::clamp(wake - now, 0LL, 1000LL));
        poll(fds, 4, wait_ms);

        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            // All waiting signals are taken, but only the first one that ends the runner is kept
            // for the exit status.
            while (read(sigfd, &si, sizeof si) == sizeof si) {
                if (ends_runner(static_cast<int>(si.ssi_signo)) && !stopped_by)
                    stopped_by = static_cast<int>(si.ssi_signo);
            }
        }
        char buf[65536];
        ssize_t n;
        while ((n = read(console_out, buf, sizeof buf)) > 0) {
            keep_tail(st.console_tail, buf, n);
            bool served = s.how == mode::serve;
            // When the caller's output cannot be written, run and shell end as if by SIGPIPE, with
            // status 141. A served console goes on without a reader.
            if (!write_all(out_fd, buf, n, !served) && !served) stopped_by = SIGPIPE;
        }
        while ((n = read(ctl_out, buf, sizeof buf)) > 0) {
            keep_tail(st.board_log, buf, n);
            bool was_ready = o.ready;
            read_board_lines(board_lines.feed(buf, n), o);
            // The command's time starts when the board reports ready, so a slow boot takes nothing
            // from it.
            if (o.ready && !was_ready)
                deadline = s.timeout ? monotonic_ms() + s.timeout * 1000LL : 0;
        }
        if (fds[3].fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            // End of file and real errors close the input for good; EAGAIN and EINTR leave it open
            // for the next round.
            n = read(in_fd, buf, sizeof buf);
            if (n > 0)
                pending.append(buf, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                input_open = false;
        }
        if (o.ready && !pending.empty()) {
            n = write(console_in, pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, n);
                // Counts what the pipe accepted, not what was read. The guest compares this sum
                // with the bytes its port has received, so it has to be exact.
                sent += n;
            }
        }
        // End of input: the guest hangs the console up once the command has read it all.
        if (o.ready && !input_open && pending.empty() && !eof_told && !input_is_tty &&
            s.how != mode::serve) {
            // After "date\n" as the whole input this sends "eof 5". It waits until pending is
            // empty, so the number is final.
            std::string line = "eof " + std::to_string(sent) + "\n";
            eof_told = write_all(ctl_in, line.data(), line.size());
        }

        if (stopped_by) break;
        if (reap_qemu(st, WNOHANG)) break;
        // From the report on, only the power-off grace counts. The deadline is ignored, so a
        // command that ended in time is not reported as late because the guest was slow to shut
        // down.
        if ((o.status_seen || !o.failed.empty()) && !power_off_by)
            power_off_by = monotonic_ms() + kPowerOffGraceMs;
        if (power_off_by && monotonic_ms() >= power_off_by) break;
        if (!power_off_by && deadline && monotonic_ms() >= deadline) {
            bound_hit = o.ready ? 2 : 1;
            break;
        }
    }
    // QEMU is stopped before the pipes are emptied, so the loops below reach the true end of its
    // output.
    stop_qemu(st);
    // What the guest wrote before it ended reaches the caller before the status is given.
    char buf[65536];
    ssize_t n;
    while ((n = read(console_out, buf, sizeof buf)) > 0) {
        keep_tail(st.console_tail, buf, n);
        write_all(out_fd, buf, n, s.how != mode::serve);
    }
    while ((n = read(ctl_out, buf, sizeof buf)) > 0) {
        keep_tail(st.board_log, buf, n);
        // A status line may arrive only in this last read, so the outcome is judged after it.
        read_board_lines(board_lines.feed(buf, n), o);
    }
    if (serve_slave >= 0) close(serve_slave);
    // Restored before any message is printed: in raw mode a newline does not return to the start
    // of the line.
    if (st.tty_saved) {
        tcsetattr(0, TCSANOW, &st.tty);
        st.tty_saved = false;
    }

    // The order sets which cause wins: a signal to the runner, then a bound, then the command's
    // own status, and only then the failures.
    if (stopped_by) {
        if (s.how == mode::serve &&
            (stopped_by == SIGINT || stopped_by == SIGTERM || stopped_by == SIGHUP))
            return 0;
        return kSignalBase + stopped_by;
    }
    if (bound_hit) {
        if (bound_hit == 1)
            say("the board did not reach its command within " + std::to_string(boot_limit) +
                " s; stopped it");
        else
            say("the command did not end within " + std::to_string(s.timeout) +
                " s; stopped the board");
        show_logs(st);
        return kBound;
    }
    // A reported status stands even if QEMU did not power off in time and had to be killed.
    if (o.status_seen) return o.status;
    if (!o.failed.empty())
        say("the board failed: " + o.failed);
    else if (o.panicked)
        say("the board's kernel panicked");
    else if (st.qemu_ended && WIFSIGNALED(st.qemu_status))
        say("qemu-system-arm was killed by signal " + std::to_string(WTERMSIG(st.qemu_status)) +
            " before the board's command ended");
    else if (st.qemu_ended && WEXITSTATUS(st.qemu_status) != 0)
        say("qemu-system-arm failed (exit status " + std::to_string(WEXITSTATUS(st.qemu_status)) +
            ") before the board's command ended: " + last_line(read_file(st.work + "/qemu.log")));
    else
        say("the board stopped before its command ended");
    show_logs(st);
    return kBoardFailed;
}

// Descriptors 0-2 closed at start would be taken by the first files opened.
void fill_standard_descriptors()
{
    for (int fd = 0; fd < 3; ++fd) {
        // open gives the lowest free number, and going upwards from 0 that must be fd itself; any
        // other result means the descriptors are not as expected, and the runner ends.
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) _exit(kBoardFailed);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Has to run before anything else opens a file, or the signalfd or a pipe could become
    // descriptor 0, 1 or 2 and be mixed up with the caller's streams.
    fill_standard_descriptors();
    if (argc < 2) return usage_error("no mode given");
    std::string first = argv[1];
    if (first == "card") {
        if (argc != 4) return usage_error("card takes KIND IMAGE");
        return make_card(argv[2], argv[3]);
    }
    settings s;
    std::string bad = parse(argc, argv, s);
    if (!bad.empty()) return usage_error(bad);
    if (!s.scenario.empty()) {
        // Takes the place of a --board text; parse has already refused the two together.
        s.board = scenario_board(s.scenario, &bad);
        if (!bad.empty()) {
            say(bad);
            return kUsage;
        }
    }

    sigset_t handled = handled_signals(), before;
    // Blocked before anything is made: a signal that comes while the parts are built stays pending
    // until the main loop reads it, so it cannot end the runner with its folder left behind. The
    // old mask is kept for QEMU.
    sigprocmask(SIG_BLOCK, &handled, &before);
    int sigfd = signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigfd < 0) {
        say("no signalfd");
        return kBoardFailed;
    }
    run_state st;
    int status = board(s, st, sigfd, before);
    // The one place where every return of board ends up, successful or not.
    clean_up(st);
    return status;
}
