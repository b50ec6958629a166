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

#include "platform/posix/SystemCall.h"
#include "platform/posix/Transfer.h"
#include "platform/posix/UniqueFd.h"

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

int Fail(char const* what, int error) {
    std::fprintf(stderr, "StreamReplyServer: %s: %s\n", what, std::strerror(error));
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

    void* const mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return Fail("mmap", errno);
    auto* const reply = static_cast<char*>(mapped);
    for (unsigned long i = 0; i < size; ++i)
        reply[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + (i / 64 + i) % 26);
    std::string_view const bytes(reply, size);

    UniqueFd file(::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.IsOpen())
        return Fail(argv[3], errno);
    if (CallResult const written = WriteAll(file.Get(), bytes); written.Failed())
        return Fail(argv[3], written.Error);
    file.Reset();

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.IsOpen())
        return Fail("socket", errno);
    ::unlink(path);
    if (Call([&] { return ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address); }).Failed())
        return Fail(path, errno);
    if (Call([&] { return ::listen(listener.Get(), 64); }).Failed())
        return Fail("listen", errno);
    ::alarm(lifetime);
    std::printf("StreamReplyServer: listening on %s\n", path);
    std::fflush(stdout);

    char request[4096];
    for (;;) {
        CallResult const accepted = Call([&] { return ::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC); });
        if (accepted.Failed())
            continue;
        UniqueFd connection(static_cast<int>(accepted.Value));
        CallResult got{};
        do
            got = Call([&] { return ::recv(connection.Get(), request, sizeof request, 0); });
        while (got.Ok() && got.Value > 0);
        if (CallResult const sent = SendAll(connection.Get(), bytes); sent.Failed())
            std::fprintf(stderr, "StreamReplyServer: send: %s\n", std::strerror(sent.Error));
    }
}
