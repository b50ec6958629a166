// A stream server that keeps its connections: every byte a client sends is
// sent back as it comes, so that a request of one line gets that line as its
// reply, framed by its LF. Serves one connection after another.
//
//   LineEchoServer SOCKET_PATH
//
// Prints "listening" once it does; ends with SIGTERM.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {
constinit char Buffer[64 << 10];
}  // namespace

int main(int argc, char** argv) {
    using namespace tarnek;
    if (argc != 2) {
        std::fputs("usage: LineEchoServer SOCKET_PATH\n", stderr);
        return 2;
    }
    PipeAddress address;
    (void)MapPipeName(argv[1], address);
    UniqueFd listener;
    if (Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, listener).Failed() || Bind(listener.Get(), address).Failed() ||
        Listen(listener.Get(), 16).Failed()) {
        std::perror("LineEchoServer");
        return 1;
    }
    std::puts("listening");
    std::fflush(stdout);
    for (;;) {
        UniqueFd connection(::accept(listener.Get(), nullptr, nullptr));
        if (!connection.IsOpen())
            continue;
        for (;;) {
            ssize_t const got = ::read(connection.Get(), Buffer, sizeof Buffer);
            if (got <= 0 || SendAll(connection.Get(), {Buffer, static_cast<std::size_t>(got)}).Failed())
                break;
        }
    }
}
