// Record names for many boards: an id made safe for a path, a pattern filled in, a new file.
#include "record_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr size_t PATH_ID_MAX = 64;
static constexpr int SUFFIX_MAX = 999;

// Any one of the three is enough, since each can bring a second board whose record must not land
// on the first one's name.
bool many_boards(const station_options &o)
{
    return o.loop || o.sockets.size() > 1 || o.id_command != nullptr;
}

static bool is_folder(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool record_pattern_usable(const char *pattern)
{
    std::string p = pattern;
    return p.find("{id}") != std::string::npos || p.find("{socket}") != std::string::npos ||
           is_folder(pattern);
}

// "A/1" becomes "A_1" plus a tail of '-' and eight hex digits, while "A_1" itself passes
// unchanged. An empty id comes out as the tail alone, so the name is never empty.
std::string path_id(const std::string &id)
{
    std::string out;
    bool changed = id.empty() || id.size() > PATH_ID_MAX;
    for (size_t i = 0; i < id.size() && out.size() < PATH_ID_MAX; ++i) {
        unsigned char c = static_cast<unsigned char>(id[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || (c == '.' && i > 0);
        out += keep ? static_cast<char>(c) : '_';
        changed = changed || !keep;
    }
    if (!changed) return out;
    // FNV-1a over the raw bytes: ids cleaned to the same text keep names apart.
    unsigned hash = 2166136261u;
    // The whole id is hashed, not just the 64 bytes kept, so two long ids that differ only past
    // the cut still get different input. The unsigned product wraps by design.
    for (unsigned char c : id)
        hash = (hash ^ c) * 16777619u;
    char tail[16];
    snprintf(tail, sizeof tail, "-%08x", hash);
    return out + tail;
}

static void replace_all(std::string *s, const std::string &from, const std::string &to)
{
    // The search goes on after the inserted text, so a `to` that contains `from` cannot loop for
    // ever.
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

// "DIR/A.xml" -> "DIR/A-2.xml": the suffix before the extension of the last component.
static std::string with_suffix(const std::string &path, int n)
{
    if (n == 1) return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot in a folder name or at the start of the file name is no extension: "out.d/A" gives
    // "out.d/A-2" and "DIR/.xml" gives "DIR/.xml-2".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

std::string new_record_path(const char *pattern, const std::string &id, int socket, const char *ext,
                            std::string *path)
{
    std::string name = pattern;
    // An empty pattern fails stat, so name.back() has a character to read. A folder whose own name
    // holds {id} or {socket} is taken as a pattern.
    if (is_folder(pattern) && name.find("{id}") == std::string::npos &&
        name.find("{socket}") == std::string::npos)
        name += (name.back() == '/' ? "" : "/") + std::string("{id}") + ext;
    replace_all(&name, "{id}", path_id(id));
    replace_all(&name, "{socket}", std::to_string(socket));
    for (int n = 1; n <= SUFFIX_MAX; ++n) {
        std::string candidate = with_suffix(name, n);
        // O_EXCL makes the test for a free name and its creation one step, so two stations cannot
        // both win it. Errors other than EEXIST end the search, as another suffix would not cure
        // them.
        int fd =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            *path = candidate;
            return "";
        }
        if (errno != EEXIST) return "no record at " + candidate + ": " + strerror(errno);
    }
    return "no record at " + name + ": every name up to -" + std::to_string(SUFFIX_MAX) +
           " is taken";
}
