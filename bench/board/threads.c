/* Load for the thread listing: PROCESSES processes with THREADS further threads each, all
 * asleep, until they are killed. Returns once every thread exists.
 *   bench_threads PROCESSES THREADS */
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

static void *asleep(void *unused)
{
    (void)unused;
    for (;;)
        pause();
    return NULL;
}

int main(int argc, char **argv)
{
    int processes = argc == 3 ? atoi(argv[1]) : 0, threads = argc == 3 ? atoi(argv[2]) : 0;
    int ready[2];
    if (processes < 1 || threads < 0 || pipe(ready) != 0) return 2;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid > 0) continue;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 16384);
        char made = 1;
        for (int t = 0; t < threads; ++t) {
            pthread_t id;
            if (pthread_create(&id, &attr, asleep, NULL) != 0) made = 0;
        }
        if (write(ready[1], &made, 1) != 1) _exit(1);
        asleep(NULL);
    }
    close(ready[1]);
    int up = 0;
    char made;
    while (up < processes && read(ready[0], &made, 1) == 1 && made)
        ++up;
    return up == processes ? 0 : 1;
}
