// The benchmarks' own echo server, as small and fast as a server of the pipe
// can be: one process, one thread, blocking calls. For each connection it
// accepts, receives one message, sends the same bytes back and closes. It
// checks nothing and keeps nothing, so that whatever is measured against it
// is the client (or, in the load benchmark, the yardstick for tarnek-server).
//
//   EchoServer [--fill LENGTH | --checks] PIPE_NAME [LIFETIME_SECONDS]
//
// --fill LENGTH makes every reply at least LENGTH bytes long (at most 255):
// the request, then dots up to LENGTH. The benchmark uses it for long
// replies to short commands.
//
// --checks adds what tarnek-server must do for each connection and nothing
// else: the peer's user, asked of the connection (SO_PEERCRED) and compared
// with ours, and the request received with the sender's credentials
// (SO_PASSCRED on the listener), by which an empty request is told from a
// hang-up. The benchmark runs it beside the plain server to show what those
// obligations cost.
//
// PIPE_NAME is mapped by MapPipeName, exactly as the client maps it. Once
// listening it prints "EchoServer: listening on PIPE_NAME" on standard
// output. It ends on SIGTERM or SIGINT, and at the latest after
// LIFETIME_SECONDS (default 600), so a forgotten server never lingers.
//
// An empty request is answered with an empty message. A peer that hung up
// without sending looks the same to recv (0 bytes); the empty reply to it
// simply fails, which costs less than telling the two apart.

#include "platform/posix/names/PipeAddress.h"
#include "platform/linux/calls/LinuxCalls.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr unsigned DefaultLifetimeSeconds = 600;
constexpr std::size_t LargestMessage = 65536;
constexpr std::size_t LongestFill = 255;

alignas(64) char Message[LargestMessage];

// A failed exchange is told on standard error, so that a client's failure
// can be traced to its cause here; the service goes on.
void Complain(tarnek::CallResult const& failed) {
    std::string_view const reason = tarnek::ErrorText(failed.Error);
    std::fprintf(stderr, "EchoServer: %s: %.*s\n", failed.Name(), static_cast<int>(reason.size()), reason.data());
}

int Fail(tarnek::CallResult const& failed) {
    Complain(failed);
    return 1;
}

}  // namespace

// Receives the request as tarnek-server does, after its check of the peer;
// the request's length, or the reason the connection is not answered.
tarnek::CallResult ReceiveChecked(int connection, uid_t owner) {
    ucred peer{};
    tarnek::CallResult const asked = tarnek::PeerCredentials(connection, peer);
    if (asked.Failed())
        return asked;
    if (peer.uid != owner)
        return {-1, EACCES, asked.Which};  // a refused peer, told as its check failing
    iovec part{Message, sizeof Message};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    return tarnek::Call("recvmsg", [&] { return ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC); });
}

int main(int argc, char** argv) {
    std::size_t fill = 0;
    bool checks = false;
    if (argc >= 2 && std::strcmp(argv[1], "--checks") == 0) {
        checks = true;
        --argc;
        ++argv;
    } else if (argc >= 3 && std::strcmp(argv[1], "--fill") == 0) {
        char* end = nullptr;
        fill = std::strtoul(argv[2], &end, 10);
        if (*end != '\0' || fill > LongestFill) {
            std::fputs("EchoServer: --fill takes 0 to 255\n", stderr);
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 2 || argc > 3) {
        std::fputs("usage: EchoServer [--fill LENGTH | --checks] PIPE_NAME [LIFETIME_SECONDS]\n", stderr);
        return 2;
    }
    unsigned lifetime = DefaultLifetimeSeconds;
    if (argc == 3) {
        char* end = nullptr;
        unsigned long const value = std::strtoul(argv[2], &end, 10);
        if (*end != '\0' || value == 0 || value > 86400) {
            std::fputs("EchoServer: LIFETIME_SECONDS must be 1 to 86400\n", stderr);
            return 2;
        }
        lifetime = static_cast<unsigned>(value);
    }

    tarnek::PipeAddress address{};
    tarnek::PipeAddressKind const kind = tarnek::MapPipeName(argv[1], address);
    if (kind != tarnek::PipeAddressKind::Abstract && kind != tarnek::PipeAddressKind::Path) {
        std::fputs("EchoServer: the pipe name cannot be served here\n", stderr);
        return 2;
    }

    tarnek::UniqueFd owner;
    tarnek::CallResult outcome = tarnek::Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, owner);
    if (outcome.Failed())
        return Fail(outcome);
    int const listener = owner.Get();
    outcome = tarnek::Bind(listener, address);
    if (outcome.Failed())
        return Fail(outcome);
    outcome = tarnek::Listen(listener, SOMAXCONN);
    if (outcome.Failed())
        return Fail(outcome);
    int const on = 1;
    if (checks) {
        outcome = tarnek::Call("setsockopt", [&] { return ::setsockopt(listener, SOL_SOCKET, SO_PASSCRED, &on, sizeof on); });
        if (outcome.Failed())
            return Fail(outcome);
    }
    uid_t const user = ::geteuid();

    // SIGALRM's default action ends the process: the bound on our lifetime.
    ::alarm(lifetime);
    std::printf("EchoServer: listening on %s\n", argv[1]);
    std::fflush(stdout);

    for (;;) {
        tarnek::UniqueFd connection;
        tarnek::CallResult const accepted = tarnek::Accept(listener, connection, SOCK_CLOEXEC);
        if (accepted.Failed()) {
            // A connection the kernel already dropped, or a shortage of
            // descriptors: neither ends the service.
            int const error = accepted.Error;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                ::usleep(1000);
            continue;
        }
        tarnek::CallResult const received =
            checks ? ReceiveChecked(connection.Get(), user)
                   : tarnek::Call("recv", [&] { return ::recv(connection.Get(), Message, sizeof Message, 0); });
        if (received.Failed()) {
            Complain(received);
            continue;
        }
        auto length = static_cast<std::size_t>(received.Value);
        if (length < fill) {
            std::memset(Message + length, '.', fill - length);
            length = fill;
        }
        tarnek::CallResult const sent =
            tarnek::Call("send", [&] { return ::send(connection.Get(), Message, length, MSG_NOSIGNAL); });
        if (sent.Failed() && sent.Error != EPIPE)
            Complain(sent);
    }
}
