/* The baseline for camdiag's start-up cost: the least a C program can do for `getIp` --
 * connect to the command port, write the 12-byte frame once, copy the reply until the peer
 * closes, print a line end. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    static const unsigned char frame[12] = {0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 0};
    char buf[4097] = {0};
    struct sockaddr_in peer;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 1;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(7001);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (const struct sockaddr *)&peer, sizeof peer) != 0) {
        printf("connect failed");
        close(s);
        return 0;
    }
    (void)send(s, frame, sizeof frame, MSG_NOSIGNAL);
    for (;;) {
        ssize_t got = recv(s, buf, 4096, 0);
        if (got <= 0) break;
        fputs(buf, stdout);
        memset(buf, 0, (size_t)got);
    }
    putchar('\n');
    close(s);
    return 0;
}
