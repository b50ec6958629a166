// How much memory a stream server spends on connections it holds, and how
// much of it goes back when they end.
//
//   HoldConnections PIPE_NAME SERVER_PID COUNT REQUEST_BYTES
//
// Reads the server's resident memory (VmRSS of /proc/SERVER_PID/status),
// then opens COUNT stream connections to PIPE_NAME and sends REQUEST_BYTES
// of a request on each without ending it, so that the server must hold every
// one of them at once. Once the server has read every byte (its resident
// memory stops changing), it reads the memory again; then it ends each
// request (shutdown for writing), checks that the reply is the request, and
// waits for the server to close the connection. Then it reads the memory a
// third time. Prints one line on standard output:
//   before_kb B held_kb H after_kb A connections N request_bytes R
// Exit status 0 when every connection was held and echoed; 1 otherwise,
// with the reason on standard error; 2 for a bad command line.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int MostConnections = 16384;
constexpr std::size_t LargestRequest = 65536;
constexpr unsigned GraceSeconds = 120;

tarnek::UniqueFd Sockets[MostConnections];
char Request[LargestRequest];
char Reply[LargestRequest + 1];

// VmRSS of the process in kilobytes, or -1.
long ResidentKilobytes(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE* status = std::fopen(path, "re");
    if (status == nullptr)
        return -1;
    char line[256];
    long kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kilobytes = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kilobytes;
}

void Pause(long milliseconds) {
    timespec const wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&wait, nullptr);
}

// The server's resident memory once it has stopped changing for a while (it
// is still reading what was sent while it changes), or -1.
long SettledResidentKilobytes(long pid) {
    long previous = ResidentKilobytes(pid);
    for (int stable = 0, tries = 0; stable < 3 && tries < 200; ++tries) {
        Pause(50);
        long const now = ResidentKilobytes(pid);
        stable = now == previous ? stable + 1 : 0;
        previous = now;
    }
    return previous;
}

// Ends the request and reads the whole reply; true when it is the request.
bool Finish(int fd, std::size_t size) {
    if (tarnek::ShutDown(fd, SHUT_WR).Failed())
        return false;
    std::size_t got = 0;
    for (;;) {
        tarnek::CallResult const part = tarnek::Call("recv", [&] { return ::recv(fd, Reply + got, sizeof Reply - got, 0); });
        if (part.Failed())
            return false;
        if (part.Value == 0)
            break;
        got += static_cast<std::size_t>(part.Value);
        if (got == sizeof Reply)
            return false;
    }
    return got == size && std::memcmp(Reply, Request, size) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: HoldConnections PIPE_NAME SERVER_PID COUNT REQUEST_BYTES\n", stderr);
        return 2;
    }
    tarnek::PipeAddress address{};
    tarnek::PipeAddressKind const kind = tarnek::MapPipeName(argv[1], address);
    long const pid = std::atol(argv[2]);
    int const count = std::atoi(argv[3]);
    long const size = std::atol(argv[4]);
    if ((kind != tarnek::PipeAddressKind::Abstract && kind != tarnek::PipeAddressKind::Path) || pid < 1 ||
        count < 1 || count > MostConnections || size < 1 || size > static_cast<long>(LargestRequest)) {
        std::fputs("HoldConnections: a local pipe name, a process id, COUNT 1 to 16384, REQUEST_BYTES 1 to 65536\n",
                   stderr);
        return 2;
    }
    ::alarm(GraceSeconds);
    auto const length = static_cast<std::size_t>(size);
    for (std::size_t i = 0; i < length; ++i)
        Request[i] = static_cast<char>('a' + i % 26);

    long const before = ResidentKilobytes(pid);
    if (before < 0) {
        std::fprintf(stderr, "HoldConnections: cannot read the memory of process %ld\n", pid);
        return 1;
    }
    auto const* target = reinterpret_cast<sockaddr const*>(&address.Address);
    for (int i = 0; i < count; ++i) {
        tarnek::CallResult outcome =
            tarnek::Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, Sockets[i]);
        int const fd = Sockets[i].Get();
        auto const connect = [&] { return tarnek::ConnectTo(fd, target, address.Length); };
        if (outcome.Ok())
            outcome = connect();
        // A full accept queue refuses for a moment; the server drains it.
        for (int tries = 0; outcome.Error == EAGAIN && tries < 1000; ++tries) {
            Pause(1);
            outcome = connect();
        }
        if (outcome.Ok())
            outcome = tarnek::SendAll(fd, std::string_view(Request, length));
        if (outcome.Failed()) {
            std::fprintf(stderr, "HoldConnections: connection %d of %d: %s\n", i + 1, count,
                         tarnek::ErrorText(outcome.Error).data());
            return 1;
        }
    }
    long const held = SettledResidentKilobytes(pid);

    for (int i = 0; i < count; ++i) {
        if (!Finish(Sockets[i].Get(), length)) {
            std::fprintf(stderr, "HoldConnections: connection %d of %d was not echoed\n", i + 1, count);
            return 1;
        }
        Sockets[i].Reset();
    }
    long const after = SettledResidentKilobytes(pid);
    std::printf("before_kb %ld held_kb %ld after_kb %ld connections %d request_bytes %ld\n", before, held, after,
                count, size);
    return 0;
}
