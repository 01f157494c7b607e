// The exchange with the main application's command port.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "request.h"

constexpr uint16_t kCommandPort = 7001;
constexpr int kChunk = 4096;

int send_frame(const uint8_t *frame, int length)
{
    if (length < FRAME_HEADER_SIZE) return 0;

    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        printf("connect failre errno=%d", errno);
        return 0;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kCommandPort);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        printf("connect failre errno=%d", errno);
        close(s);
        return 0;
    }

    // One write, result not examined. MSG_NOSIGNAL: a peer that has reset must not end the run
    // by SIGPIPE; the receive loop below then ends it with its line end.
    (void)send(s, frame, static_cast<size_t>(length), MSG_NOSIGNAL);

    // One byte more than a chunk for the zero that ends it; nothing else needs clearing, so a
    // one-line reply costs no 4 KiB of stores.
    char buf[kChunk + 1];
    for (;;) {
        ssize_t got = recv(s, buf, kChunk, 0);
        if (got <= 0) break;
        // Up to the first zero byte of the chunk, as text.
        buf[got] = '\0';
        fputs(buf, stdout);
    }
    putchar('\n');
    close(s);
    return 0;
}
