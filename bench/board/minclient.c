/* The least a program can do for `getIp`, the peer of camdiag's start-up on the board:
 * connect to the command port, write the 12-byte frame once, copy each chunk of the reply to
 * standard output until the peer closes, write a line end. No stdio: nothing to set up,
 * nothing to flush. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    static const unsigned char frame[12] = {0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 0};
    static const char failed[] = "connect failed\n";
    char buf[4096];
    struct sockaddr_in peer;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 1;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(7001);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (const struct sockaddr *)&peer, sizeof peer) != 0) {
        if (write(1, failed, sizeof failed - 1) < 0) return 1;
        close(s);
        return 0;
    }
    (void)send(s, frame, sizeof frame, MSG_NOSIGNAL);
    for (;;) {
        ssize_t got = recv(s, buf, sizeof buf, 0);
        if (got <= 0 || write(1, buf, (size_t)got) != got) break;
    }
    close(s);
    return write(1, "\n", 1) == 1 ? 0 : 1;
}
