// The floor of a session's cost: one connection, and for each command
// exactly one send and the receive of its reply.
//
//   SessionFloor [--stream] PIPE_NAME < session
//
// Reads the whole session from standard input at once, connects once (a
// packet socket; with --stream a stream socket, each request ended by LF
// and each reply read up to its LF), then for each command line sends it
// and receives its reply, until a command that begins with "quit", which is
// sent and answered too, as the client does. The replies are compared with
// the commands in memory (an echo server answers with the command itself);
// only a count of the ones that differ goes to standard error at the end.
// Lines end at CR; one LF right behind the CR is skipped.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tarnek;

constinit char Session[64 << 20];
constinit char Request[512];
constinit char Reply[512];

}  // namespace

int main(int argc, char** argv) {
    bool const stream = argc == 3 && std::strcmp(argv[1], "--stream") == 0;
    if (argc != (stream ? 3 : 2)) {
        std::fputs("usage: SessionFloor [--stream] PIPE_NAME < session\n", stderr);
        return 2;
    }
    std::size_t length = 0;
    for (;;) {
        ssize_t const got = ::read(0, Session + length, sizeof Session - length);
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    PipeAddress address;
    (void)MapPipeName(argv[argc - 1], address);
    UniqueFd socket;
    if (Socket(AF_UNIX, (stream ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, socket).Failed() ||
        Connect(socket.Get(), address).Failed()) {
        std::perror("SessionFloor: connect");
        return 1;
    }
    int const fd = socket.Get();
    long differing = 0;
    for (std::size_t at = 0; at < length;) {
        std::size_t end = at;
        while (end < length && Session[end] != '\r')
            ++end;
        std::size_t const size = end - at > 255 ? 255 : end - at;
        std::memcpy(Request, Session + at, size);
        bool const quit = size >= 4 && std::memcmp(Request, "quit", 4) == 0;
        at = end + 1;
        if (at < length && Session[at] == '\n')
            ++at;
        std::size_t sent = size;
        if (stream)
            Request[sent++] = '\n';
        if (::send(fd, Request, sent, MSG_NOSIGNAL) != static_cast<ssize_t>(sent)) {
            std::perror("SessionFloor: send");
            return 1;
        }
        std::size_t got = 0;
        if (stream) {
            while (got == 0 || Reply[got - 1] != '\n') {
                ssize_t const more = ::recv(fd, Reply + got, sizeof Reply - got, 0);
                if (more <= 0) {
                    std::fputs("SessionFloor: the server closed\n", stderr);
                    return 1;
                }
                got += static_cast<std::size_t>(more);
            }
        } else {
            ssize_t const more = ::recv(fd, Reply, sizeof Reply, 0);
            if (more < 0) {
                std::perror("SessionFloor: recv");
                return 1;
            }
            got = static_cast<std::size_t>(more);
        }
        if (got != sent || std::memcmp(Reply, Request, sent) != 0)
            ++differing;
        if (quit)
            break;
    }
    if (differing > 0) {
        std::fprintf(stderr, "SessionFloor: %ld replies differ from their commands\n", differing);
        return 1;
    }
    return 0;
}
