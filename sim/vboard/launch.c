// SPDX-License-Identifier: GPL-2.0
/*
 * The virtual board's command launcher, run by /init on the guest: the command (or the
 * interactive shell) in a session of its own with the console as its controlling terminal, as
 * a program that owns a terminal runs on the camera. Its exit status is the command's, 128 + N
 * for a command ended by signal N.
 *
 * The runner's end of input: a terminal in raw mode has none, so the runner says on the control
 * port (ttyAMA2) "eof N" once its input has ended after N bytes sent to the console. Once the
 * console's port has received N bytes, nothing is left unread and the command's processes wait
 * for input, the console is hung up (TIOCVHANGUP), as a line that goes away.
 *
 *   launch          /etc/vboard/command holds the command's words, each ended by a NUL byte
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#define CONSOLE "/dev/ttyAMA0"
#define CONTROL "/dev/ttyAMA2"
#define COMMAND "/etc/vboard/command"
#define PORTS "/proc/tty/driver/ttyAMA"
#define POLL_MS 50
/* Checks in a row that must find the command waiting, so that a reply in flight is not cut. */
#define QUIET_CHECKS 4
#define MAX_WORDS 256

/* System calls (ARM EABI) in which a process waits for input. */
static const long input_waits[] = { 3 /* read */,	    145 /* readv */,
				    142 /* select */,	    168 /* poll */,
				    252 /* epoll_wait */,   335 /* pselect6 */,
				    336 /* ppoll */,	    346 /* epoll_pwait */,
				    413 /* pselect6_time64 */, 414 /* ppoll_time64 */,
				    441 /* epoll_pwait2 */ };

static char command_text[16384];

static int read_text(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -1;
	buf[n] = '\0';
	return (int)n;
}

static int command_words(char **argv)
{
	int n = read_text(COMMAND, command_text, sizeof(command_text));
	int words = 0;

	for (int i = 0; i < n && words < MAX_WORDS - 1; i += (int)strlen(command_text + i) + 1)
		argv[words++] = command_text + i;
	argv[words] = NULL;
	return words;
}

static void start_command(void)
{
	char *argv[MAX_WORDS];
	int tty;

	setsid();
	tty = open(CONSOLE, O_RDWR);
	if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
		_exit(126);
	dup2(tty, 0);
	dup2(tty, 1);
	dup2(tty, 2);
	for (int fd = 3; fd < 64; fd++)
		close(fd);
	signal(SIGHUP, SIG_DFL);
	if (command_words(argv) == 0) {
		setenv("ENV", "/etc/shrc", 1);
		setenv("PS1", "board# ", 1);
		execl("/bin/sh", "sh", "-i", (char *)NULL);
		_exit(127);
	}
	execvp(argv[0], argv);
	fprintf(stderr, "board: %s: %s\n", argv[0], strerror(errno));
	_exit(errno == ENOENT ? 127 : 126);
}

/* The console port's received byte count, or -1. */
static long long console_received(void)
{
	char text[2048];
	char *line, *rx;

	if (read_text(PORTS, text, sizeof(text)) < 0)
		return -1;
	for (line = text; line; line = strchr(line, '\n')) {
		if (*line == '\n')
			line++;
		if (strncmp(line, "0:", 2) != 0)
			continue;
		rx = strstr(line, " rx:");
		return rx ? atoll(rx + 4) : -1;
	}
	return -1;
}

static int waits_for_input(long nr)
{
	for (size_t i = 0; i < sizeof(input_waits) / sizeof(input_waits)[0]; i++)
		if (input_waits[i] == nr)
			return 1;
	return 0;
}

/*
 * 1 when no process of the session runs and one of them waits for input; 0 otherwise.
 */
static int session_waits(pid_t session)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	int running = 0, reading = 0;

	if (!d)
		return 0;
	while ((e = readdir(d)) != NULL) {
		char path[300], text[512], *close_paren;
		char state;
		int sid;

		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		snprintf(path, sizeof(path), "/proc/%s/stat", e->d_name);
		if (read_text(path, text, sizeof(text)) < 0)
			continue;
		close_paren = strrchr(text, ')');
		if (!close_paren || sscanf(close_paren + 1, " %c %*d %*d %d", &state, &sid) != 2)
			continue;
		if (sid != session)
			continue;
		if (state == 'R' || state == 'D')
			running = 1;
		snprintf(path, sizeof(path), "/proc/%s/syscall", e->d_name);
		if (read_text(path, text, sizeof(text)) > 0 && waits_for_input(atol(text)))
			reading = 1;
	}
	closedir(d);
	return !running && reading;
}

static int all_read(int console, long long sent)
{
	int unread = 0;

	if (console_received() < sent)
		return 0;
	if (ioctl(console, FIONREAD, &unread) != 0 || unread != 0)
		return 0;
	return 1;
}

/* "eof N" lines from the control port; -1 while none came. */
static long long end_of_input(int control, long long sent)
{
	static char line[64];
	static size_t len;
	char c;

	while (read(control, &c, 1) == 1) {
		if (c != '\n' && c != '\r') {
			if (len < sizeof(line) - 1)
				line[len++] = c;
			continue;
		}
		line[len] = '\0';
		len = 0;
		if (strncmp(line, "eof ", 4) == 0)
			sent = atoll(line + 4);
	}
	return sent;
}

int main(void)
{
	int control = open(CONTROL, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	int console = open(CONSOLE, O_RDWR | O_NOCTTY | O_CLOEXEC);
	long long sent = -1;
	int quiet = 0, hung_up = 0, status;
	pid_t child;

	child = fork();
	if (child < 0)
		return 125;
	if (child == 0)
		start_command();
	for (;;) {
		struct pollfd p = { control, POLLIN, 0 };
		pid_t w = waitpid(child, &status, WNOHANG);

		if (w == child)
			break;
		poll(&p, control >= 0 ? 1 : 0, POLL_MS);
		if (control >= 0)
			sent = end_of_input(control, sent);
		if (sent < 0 || hung_up || console < 0)
			continue;
		quiet = all_read(console, sent) && session_waits(child) ? quiet + 1 : 0;
		if (quiet >= QUIET_CHECKS) {
			ioctl(console, TIOCVHANGUP);
			hung_up = 1;
		}
	}
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}
