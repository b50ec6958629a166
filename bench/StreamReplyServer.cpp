// A stream server with one large reply, for measuring how a client takes
// in a reply of many megabytes: for each connection it reads the request
// until the client ends its writing side, sends the same SIZE bytes, and
// closes. One process, one thread, blocking calls; the reply is made once.
//
//   StreamReplyServer SIZE SOCKET_PATH REPLY_FILE [LIFETIME_SECONDS]
//
// The reply (lines of letters, each ended by LF) is also written to
// REPLY_FILE, so that a client's output can be compared with it. Once
// listening it prints "StreamReplyServer: listening on SOCKET_PATH". It ends
// on SIGTERM or SIGINT, and at the latest after LIFETIME_SECONDS (default
// 600); the socket file stays with the directory it was made in.

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr unsigned DefaultLifetimeSeconds = 600;
constexpr unsigned long LargestReply = 1UL << 30;

// "StreamReplyServer: WHAT: reason", WHAT being the failed call's name
// unless the line names a file instead.
int Fail(tarnek::CallResult const& failed, char const* what = nullptr) {
    std::string_view const reason = tarnek::ErrorText(failed.Error);
    std::fprintf(stderr, "StreamReplyServer: %s: %.*s\n", what != nullptr ? what : failed.Name(),
                 static_cast<int>(reason.size()), reason.data());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnek;
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: StreamReplyServer SIZE SOCKET_PATH REPLY_FILE [LIFETIME_SECONDS]\n");
        return 2;
    }
    unsigned long const size = std::strtoul(argv[1], nullptr, 10);
    char const* const path = argv[2];
    unsigned const lifetime = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : DefaultLifetimeSeconds;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size == 0 || size > LargestReply || std::strlen(path) >= sizeof address.sun_path) {
        std::fprintf(stderr, "StreamReplyServer: a size from 1 to %lu bytes and a socket path, please\n",
                     LargestReply);
        return 2;
    }
    std::memcpy(address.sun_path, path, std::strlen(path));

    void* mapped = nullptr;
    if (CallResult const made = MapPages(size, mapped); made.Failed())
        return Fail(made);
    auto* const reply = static_cast<char*>(mapped);
    for (unsigned long i = 0; i < size; ++i)
        reply[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + (i / 64 + i) % 26);
    std::string_view const bytes(reply, size);

    UniqueFd file;
    if (CallResult const opened = Open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644, file); opened.Failed())
        return Fail(opened, argv[3]);
    if (CallResult const written = WriteAll(file.Get(), bytes); written.Failed())
        return Fail(written, argv[3]);
    file.Reset();

    UniqueFd listener;
    if (CallResult const made = Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, listener); made.Failed())
        return Fail(made);
    (void)Unlink(path);
    if (CallResult const bound = BindTo(listener.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address);
        bound.Failed())
        return Fail(bound, path);
    if (CallResult const listening = Listen(listener.Get(), 64); listening.Failed())
        return Fail(listening);
    ::alarm(lifetime);
    std::printf("StreamReplyServer: listening on %s\n", path);
    std::fflush(stdout);

    char request[4096];
    for (;;) {
        UniqueFd connection;
        if (Accept(listener.Get(), connection, SOCK_CLOEXEC).Failed())
            continue;
        CallResult got{};
        do
            got = Call("recv", [&] { return ::recv(connection.Get(), request, sizeof request, 0); });
        while (got.Ok() && got.Value > 0);
        if (CallResult const sent = SendAll(connection.Get(), bytes); sent.Failed())
            (void)Fail(sent);
    }
}
