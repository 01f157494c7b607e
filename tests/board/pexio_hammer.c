/*
 * Runs on the virtual board (built by pexio_board_test with the armel compiler): requests that
 * other users of /dev/pexio can make at the same time. Four processes turn the IR-cut motor
 * over and over (1000 steps, 5 s a request); meanwhile an open and a GPIO read are timed, then
 * the four are killed and the time until all have ended is taken. Prints
 *   open_ms N get_ms N get_rc N kill_ms N icr_rc N
 * icr_rc: the result of one short IR-cut request made afterwards.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ICR_DAY 0x40046831
#define GPIO_GET 0x8004680b
#define TURNERS 4

static long long now_ms(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

int main(void)
{
	pid_t turners[TURNERS];
	struct {
		uint32_t pin, value;
	} arg = { 28, 0 };
	long long t;
	int fd, get_rc, icr_rc, i;

	for (i = 0; i < TURNERS; i++) {
		turners[i] = fork();
		if (turners[i] == 0) {
			int own = open("/dev/pexio", O_RDWR);

			for (;;)
				ioctl(own, ICR_DAY, 1000);
		}
	}
	usleep(300000);
	t = now_ms();
	fd = open("/dev/pexio", O_RDWR);
	printf("open_ms %lld ", now_ms() - t);
	t = now_ms();
	get_rc = ioctl(fd, GPIO_GET, &arg);
	printf("get_ms %lld get_rc %d ", now_ms() - t, get_rc);
	t = now_ms();
	for (i = 0; i < TURNERS; i++)
		kill(turners[i], SIGKILL);
	for (i = 0; i < TURNERS; i++)
		waitpid(turners[i], NULL, 0);
	printf("kill_ms %lld ", now_ms() - t);
	icr_rc = ioctl(fd, ICR_DAY, 1);
	printf("icr_rc %d\n", icr_rc);
	return 0;
}
