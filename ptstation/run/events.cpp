// Events of a socket's station process for the overview, on the pipe to its supervisor.
#include "events.h"

#include <unistd.h>

#include "record.h"

static int event_fd = -1;

void set_event_fd(int fd)
{
    event_fd = fd;
}

void board_event(const char *kind, const std::string &text)
{
    if (event_fd < 0) return;
    std::string line = std::string(kind) + " " + one_line(text) + "\n";
    // Shorter than PIPE_BUF, so one write keeps lines of one process whole.
    if (line.size() > 4000) line = line.substr(0, 3999) + "\n";
    ssize_t ignored = write(event_fd, line.data(), line.size());
    (void)ignored;
}
