// Fuzzes the client's pipe transaction through the real Linux pipe call,
// over real sockets, with buffers and an exchange this target owns. Two listeners live in this process, each served by its
// own thread: a sequenced-packet socket at an abstract address (the local
// pipe namespace) and a stream socket at a file-system path. For each input
// the serving thread does what the fuzz data says with one connection:
//   - reply with the fuzz bytes as one message, optionally passing two
//     descriptors along (alone when the client's socket refuses them):
//     success up to 255 bytes, MoreData (234) beyond;
//   - hang up after reading the request, or at once: BrokenPipe (109);
//   - on the stream socket, read the request to its end, write the reply in
//     pieces of a fuzzed size and close: success up to 255 bytes, MoreData
//     beyond.
// The request the server received must be the command's bytes before its
// first NUL; on success ReplyBuffer holds the reply and a NUL behind it.
// The process's open descriptors are counted before and after each exchange
// and must be as many: the call closes its sockets and any descriptors a
// server passes along. (Counting around each exchange, rather than against
// start-up, leaves out the descriptors the sanitizer runtime opens when it
// starts its symbolizer between runs.)
//
// Fuzz data: [mode] [command length] [piece size] [command...] [reply...]
//   mode bits 0-1: 0 and 1 reply on the packet socket, 2 hang up, 3 reply
//   on the stream socket; bit 2: hang up before reading the request;
//   bit 3: pass descriptors along with a packet reply.

#include "client/ClientBuffers.h"
#include "client/PipeTransaction.h"
#include "fuzz/FuzzSupport.h"
#include "platform/NamedPipeCall.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::fuzz {
namespace {

enum class Serve { PacketReply, HangUpAfterRequest, HangUpAtOnce, StreamReply };

struct Plan {
    Serve How = Serve::PacketReply;
    bool PassDescriptors = false;
    std::size_t PieceSize = 1;
    std::string Reply;
};

// Shared between the fuzzing thread and the serving threads. The plan is
// set before the client connects; what the server saw is read after it has
// signalled Served, having closed its end.
std::mutex Shared;
Plan CurrentPlan;
std::string ReceivedRequest;
bool RequestSeen = false;
std::counting_semaphore<1> Served{0};

// The buffers of the run, as the start-up would define them.
constinit tarnek::ClientBuffers Buffers{};

int PacketListener = -1;
int StreamListener = -1;
std::string LocalPipeName;   // \pipe\..., mapped to the abstract address
std::string SocketDirectory;  // holds the stream socket
std::string StreamPipeName;   // the stream socket's path

// The number of open descriptors, each listed on stderr when `show` is set.
std::size_t CountOpenDescriptors(bool show = false) {
    DIR* const directory = ::opendir("/proc/self/fd");
    Require(directory != nullptr, "cannot list /proc/self/fd");
    std::size_t count = 0;
    while (dirent const* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        ++count;
        if (show) {
            char target[256] = {};
            std::string const link = std::string("/proc/self/fd/") + entry->d_name;
            ssize_t const n = ::readlink(link.c_str(), target, sizeof target - 1);
            std::fprintf(stderr, "  %s -> %s\n", entry->d_name, n > 0 ? target : "?");
        }
    }
    ::closedir(directory);
    return count - 1;  // the listing's own descriptor
}

Plan TakePlan() {
    std::lock_guard const lock(Shared);
    return CurrentPlan;
}

void RecordRequest(std::string request) {
    std::lock_guard const lock(Shared);
    ReceivedRequest = std::move(request);
    RequestSeen = true;
}

tarnek::UniqueFd Accept(int listener) {
    for (;;) {
        tarnek::UniqueFd connection;
        tarnek::CallResult const accepted = tarnek::Accept(listener, connection, SOCK_CLOEXEC);
        if (accepted.Ok())
            return connection;
        if (accepted.Error != ECONNABORTED)
            Fail("accept failed");
    }
}

// Sends the reply as one message, with both ends of a fresh pipe attached
// when the plan asks for it; this end closes its copies at once.
void SendPacketReply(int connection, Plan const& plan) {
    iovec data{const_cast<char*>(plan.Reply.data()), plan.Reply.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    int passed[2] = {-1, -1};
    if (plan.PassDescriptors) {
        Require(tarnek::MakePipe(passed, O_CLOEXEC).Ok(), "pipe2 failed");
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* const c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof passed);
        std::memcpy(CMSG_DATA(c), passed, sizeof passed);
    }
    tarnek::CallResult sent = tarnek::Call("sendmsg", [&] { return ::sendmsg(connection, &message, MSG_NOSIGNAL); });
    if (plan.PassDescriptors && sent.Error == EPERM) {
        // The client's socket refuses descriptors (a kernel with
        // SO_PASSRIGHTS): the reply goes alone.
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        sent = tarnek::Call("sendmsg", [&] { return ::sendmsg(connection, &message, MSG_NOSIGNAL); });
    }
    Require(sent.Value == static_cast<long>(plan.Reply.size()), "the packet server could not send its reply");
    if (plan.PassDescriptors) {
        tarnek::CloseDescriptor(passed[0]);
        tarnek::CloseDescriptor(passed[1]);
    }
}

void ServePackets() {
    for (;;) {
        tarnek::UniqueFd connection = Accept(PacketListener);
        Plan const plan = TakePlan();
        if (plan.How != Serve::HangUpAtOnce) {
            char request[4096];
            tarnek::CallResult const got =
                tarnek::Call("recv", [&] { return ::recv(connection.Get(), request, sizeof request, 0); });
            Require(got.Ok(), "the packet server could not receive the request");
            RecordRequest(std::string(request, static_cast<std::size_t>(got.Value)));
        }
        if (plan.How == Serve::PacketReply)
            SendPacketReply(connection.Get(), plan);
        connection.Reset();
        Served.release();
    }
}

void ServeStream() {
    for (;;) {
        tarnek::UniqueFd connection = Accept(StreamListener);
        int const fd = connection.Get();
        Plan const plan = TakePlan();
        std::string request;
        for (;;) {
            char piece[512];
            tarnek::CallResult const got = tarnek::Call("recv", [&] { return ::recv(fd, piece, sizeof piece, 0); });
            Require(got.Ok(), "the stream server could not receive the request");
            if (got.Value == 0)
                break;
            request.append(piece, static_cast<std::size_t>(got.Value));
        }
        RecordRequest(std::move(request));
        // The client stops reading once the reply is too long; what it
        // leaves unread makes the rest of the writes fail, which is fine.
        for (std::size_t at = 0; at < plan.Reply.size();) {
            std::size_t const take = std::min(plan.PieceSize, plan.Reply.size() - at);
            tarnek::CallResult const put =
                tarnek::Call("send", [&] { return ::send(fd, plan.Reply.data() + at, take, MSG_NOSIGNAL); });
            if (put.Value <= 0)
                break;
            at += static_cast<std::size_t>(put.Value);
        }
        connection.Reset();
        Served.release();
    }
}

int Listen(int type, sockaddr_un const& address, socklen_t length) {
    tarnek::UniqueFd socket;
    Require(tarnek::Socket(AF_UNIX, type | SOCK_CLOEXEC, socket).Ok(), "socket failed");
    int const fd = socket.Release();
    Require(tarnek::BindTo(fd, reinterpret_cast<sockaddr const*>(&address), length).Ok(), "bind failed");
    Require(tarnek::Listen(fd, 8).Ok(), "listen failed");
    return fd;
}

void RemoveSocketDirectory() {
    (void)tarnek::Unlink(StreamPipeName.c_str());
    ::rmdir(SocketDirectory.c_str());
}

void SetUp() {
    std::signal(SIGPIPE, SIG_IGN);
    std::string const id = std::to_string(::getpid());

    // The abstract address is built here by hand, from the rule the client
    // follows: a NUL, then the name with its letters in capitals.
    LocalPipeName = "\\pipe\\tarnek-fuzz-" + id;
    std::string const abstract = std::string(1, '\0') + "\\PIPE\\TARNEK-FUZZ-" + id;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, abstract.data(), abstract.size());
    PacketListener = Listen(SOCK_SEQPACKET, address,
                            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size()));

    char directory[] = "/tmp/tarnek-fuzz-XXXXXX";
    Require(tarnek::MakeTemporaryDirectory(directory).Ok(), "mkdtemp failed");
    SocketDirectory = directory;
    StreamPipeName = SocketDirectory + "/pipe";
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, StreamPipeName.c_str(), StreamPipeName.size() + 1);
    StreamListener = Listen(SOCK_STREAM, address, sizeof address);
    std::atexit(RemoveSocketDirectory);

    std::thread(ServePackets).detach();
    std::thread(ServeStream).detach();
}

void SetPipeName(std::string const& name) {
    std::memcpy(Buffers.PipeName.data(), name.c_str(), name.size() + 1);
}

}  // namespace
}  // namespace tarnek::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarnek::fuzz::SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tarnek;
    using namespace tarnek::fuzz;

    FuzzData fuzz(data, size);
    std::uint8_t const mode = fuzz.Byte(0);
    std::uint8_t const commandLength = fuzz.Byte(0);
    std::size_t const pieceSize = 1 + fuzz.Byte(255);
    std::string_view const command = fuzz.Take(std::min<std::size_t>(commandLength, LongestText));
    std::string_view const reply = fuzz.Rest();

    Plan plan;
    switch (mode & 3) {
    case 0:
    case 1: plan.How = Serve::PacketReply; break;
    case 2: plan.How = (mode & 4) != 0 ? Serve::HangUpAtOnce : Serve::HangUpAfterRequest; break;
    case 3: plan.How = Serve::StreamReply; break;
    }
    plan.PassDescriptors = (mode & 8) != 0;
    plan.PieceSize = pieceSize;
    plan.Reply.assign(reply);
    {
        std::lock_guard const lock(Shared);
        CurrentPlan = plan;
        RequestSeen = false;
        ReceivedRequest.clear();
    }
    std::string const& pipeName = plan.How == Serve::StreamReply ? StreamPipeName : LocalPipeName;
    SetPipeName(pipeName);
    PipeExchange exchange(Buffers, pipeName.size());
    Buffers.CommandBuffer.fill('S');
    std::memcpy(Buffers.CommandBuffer.data(), command.data(), command.size());
    Buffers.CommandBuffer[command.size()] = '\0';
    std::string_view const request = command.substr(0, command.find('\0'));

    std::size_t const openBefore = CountOpenDescriptors();
    std::uint32_t const result = PipeTransaction(exchange, Buffers.CommandBuffer);
    Require(Served.try_acquire_for(std::chrono::seconds(10)), "the server never finished the exchange");
    Require(result == exchange.LastPipeResult, "LastPipeResult is not the transaction's result");

    {
        std::lock_guard const lock(Shared);
        if (plan.How != Serve::HangUpAtOnce) {
            Require(RequestSeen, "the server received no request");
            if (ReceivedRequest != request) {
                PrintBytes("command before its NUL", request);
                PrintBytes("received", ReceivedRequest);
                Fail("the request is not the command's bytes before its first NUL");
            }
        }
    }

    std::uint32_t expected = PipeResult::BrokenPipe;
    if (plan.How == Serve::PacketReply || plan.How == Serve::StreamReply)
        expected = reply.size() <= LongestText ? PipeResult::Success : PipeResult::MoreData;
    if (result != expected) {
        std::fprintf(stderr, "\nmode %u, reply of %zu bytes: expected result %u, got %u\n", mode, reply.size(),
                     expected, result);
        Fail("wrong result");
    }
    if (result == PipeResult::Success) {
        Require(exchange.ReplyLength == reply.size(), "ReplyLength is not the reply's length");
        Require(std::memcmp(Buffers.ReplyBuffer.data(), reply.data(), reply.size()) == 0,
                "ReplyBuffer does not hold the reply");
        Require(Buffers.ReplyBuffer[reply.size()] == '\0', "no NUL right behind the reply");
    }

    std::size_t const openAfter = CountOpenDescriptors();
    if (openAfter != openBefore) {
        std::fprintf(stderr, "\n%zu descriptors open before the exchange, %zu after:\n", openBefore, openAfter);
        CountOpenDescriptors(true);
        Fail("the pipe call leaks descriptors");
    }
    return 0;
}
