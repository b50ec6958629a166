// The floor of the client's cost: what no client of the pipe can do without.
//
//   FloorClient [--socket-options] [--fill LENGTH] PIPE_NAME < session
//
// Reads the whole session from standard input at once (a read until end of
// input into static storage), then for each command line makes exactly the
// socket calls of one exchange: socket, connect, send, recv, close. It stops
// after a command that begins with "quit", as the client does. Per line it
// writes nothing; the replies are compared with the commands in memory (an
// echo server answers with the command itself), and only a summary of
// failures, if any, goes to standard error at the end.
//
// --socket-options adds the client's own socket settings and nothing else:
// passed descriptors refused and a 1 ms SO_SNDTIMEO on each socket before
// connecting, and recvmsg with room for the sender's address in place of
// recv.
// The benchmark runs it beside the floor to show what those cost.
//
// --fill LENGTH expects the replies of `EchoServer --fill LENGTH`: each
// command followed by dots up to LENGTH bytes.
//
// Lines end at CR; one LF right behind the CR is skipped. Commands are cut
// at 255 bytes, as the client cuts them.

#include "platform/posix/PassedDescriptors.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr std::size_t LongestCommand = 255;
// Large enough for every session the benchmark makes (20,000 commands of at
// most 255 bytes would need ~5 MB).
constexpr std::size_t SessionCapacity = std::size_t{16} << 20;

char Session[SessionCapacity];
char Reply[LongestCommand + 1];

// Reads standard input to its end; -1 on failure or when it does not fit.
long ReadSession() {
    std::size_t filled = 0;
    for (;;) {
        if (filled == SessionCapacity)
            return -1;
        ssize_t const got = ::read(STDIN_FILENO, Session + filled, SessionCapacity - filled);
        if (got < 0)
            return -1;
        if (got == 0)
            return static_cast<long>(filled);
        filled += static_cast<std::size_t>(got);
    }
}

// The exchange's socket calls with the client's option and its way of
// receiving; the reply's length, or -1.
ssize_t ExchangeWithOptions(int fd, sockaddr const* target, socklen_t targetLength, char const* command,
                            std::size_t length) {
    timeval const wait{0, 1000};
    (void)tarnek::RefusePassedDescriptors(fd);  // not there before Linux 6.16
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0 ||
        tarnek::ConnectTo(fd, target, targetLength).Failed() ||
        ::send(fd, command, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        return -1;
    return tarnek::ReceiveFromSender(fd, Reply, sizeof Reply).Outcome.Value;
}

// True when the reply is the command, filled with dots up to `fill` bytes.
bool IsEcho(ssize_t got, char const* command, std::size_t length, std::size_t fill) {
    std::size_t const expected = length < fill ? fill : length;
    if (got != static_cast<ssize_t>(expected) || std::memcmp(Reply, command, length) != 0)
        return false;
    for (std::size_t i = length; i < expected; ++i)
        if (Reply[i] != '.')
            return false;
    return true;
}

ssize_t Exchange(int fd, sockaddr const* target, socklen_t targetLength, char const* command, std::size_t length) {
    if (tarnek::ConnectTo(fd, target, targetLength).Failed() ||
        ::send(fd, command, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length))
        return -1;
    return ::recv(fd, Reply, sizeof Reply, 0);
}

}  // namespace

int main(int argc, char** argv) {
    bool withOptions = false;
    std::size_t fill = 0;
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::strcmp(argv[at], "--socket-options") == 0) {
            withOptions = true;
        } else if (std::strcmp(argv[at], "--fill") == 0 && at + 2 < argc) {
            fill = std::strtoul(argv[++at], nullptr, 10);
        } else {
            break;
        }
    }
    if (at != argc - 1 || fill > LongestCommand) {
        std::fputs("usage: FloorClient [--socket-options] [--fill LENGTH] PIPE_NAME < session\n", stderr);
        return 2;
    }
    tarnek::PipeAddress address{};
    if (tarnek::MapPipeName(argv[argc - 1], address) != tarnek::PipeAddressKind::Abstract) {
        std::fputs("FloorClient: only \\PIPE\\ names are served\n", stderr);
        return 2;
    }
    long const size = ReadSession();
    if (size < 0) {
        std::fputs("FloorClient: cannot read the session\n", stderr);
        return 1;
    }

    auto const* target = reinterpret_cast<sockaddr const*>(&address.Address);
    std::size_t exchanges = 0;
    std::size_t failures = 0;
    std::size_t position = 0;
    auto const end = static_cast<std::size_t>(size);
    while (position < end) {
        char const* command = Session + position;
        auto const* carriageReturn = static_cast<char const*>(std::memchr(command, '\r', end - position));
        std::size_t const lineLength =
            carriageReturn != nullptr ? static_cast<std::size_t>(carriageReturn - command) : end - position;
        position += lineLength + 1;
        if (position < end && Session[position] == '\n')
            ++position;
        std::size_t const length = lineLength < LongestCommand ? lineLength : LongestCommand;

        ++exchanges;
        bool echoed = false;
        tarnek::UniqueFd socket;
        (void)tarnek::Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, socket);
        if (int const fd = socket.Get(); fd >= 0) {
            ssize_t const got = withOptions ? ExchangeWithOptions(fd, target, address.Length, command, length)
                                            : Exchange(fd, target, address.Length, command, length);
            echoed = IsEcho(got, command, length, fill);
        }
        if (!echoed)
            ++failures;
        if (length >= 4 && std::memcmp(command, "quit", 4) == 0)
            break;
    }

    if (failures != 0) {
        std::fprintf(stderr, "FloorClient: %zu of %zu exchanges failed or were not echoed\n", failures, exchanges);
        return 1;
    }
    return 0;
}
