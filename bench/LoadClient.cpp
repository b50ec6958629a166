// Puts a pipe server under load: many clients at once, each making
// exchanges back to back, and counts how many complete.
//
//   LoadClient PIPE_NAME CLIENTS SECONDS [MOST_PER_CLIENT [LENGTH]]
//
// CLIENTS threads start together; each repeats socket, connect, send, recv,
// close with a request of its own ("load <client> <n>", so no two requests
// are alike, filled up with dots to LENGTH bytes when LENGTH is given, at
// most 255, the longest command a client sends) until SECONDS have passed
// or it has made MOST_PER_CLIENT exchanges (default 10,000,000), and checks
// that every reply is its request (the server must echo). Prints one line
// on standard output:
//   exchanges N failures F seconds S per_second R
// The first failed exchange, if any, is described on standard error: the
// call that failed and why, or a reply that was not the request. Exit
// status 0 when every exchange was echoed and there was at least one; 1
// otherwise; 2 for a bad command line. The whole program is ended by
// SIGALRM 30 seconds after it should have finished, whatever the server does.

#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/ErrorText.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long DefaultMostPerClient = 10'000'000;
constexpr unsigned GraceSeconds = 30;
constexpr int MostClients = 1024;
constexpr int LongestRequest = 255;

// Where an exchange failed: the call and its error number, or a reply
// that was not the request (Error 0).
struct Failure {
    char const* Stage = nullptr;
    int Error = 0;
};

struct Tally {
    long Exchanges = 0;
    long Failures = 0;
    Failure First;  // of this client's failures, the first
};

// One exchange; no failure when the reply is the request.
Failure Exchange(tarnek::PipeAddress const& address, char const* request, std::size_t length) {
    char reply[256];
    tarnek::UniqueFd socket;
    tarnek::CallResult outcome = tarnek::Socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, socket);
    if (outcome.Failed())
        return {outcome.Name(), outcome.Error};
    int const fd = socket.Get();
    outcome = tarnek::Connect(fd, address);
    if (outcome.Failed())
        return {outcome.Name(), outcome.Error};
    outcome = tarnek::Call("send", [&] { return ::send(fd, request, length, MSG_NOSIGNAL); });
    if (outcome.Failed())
        return {outcome.Name(), outcome.Error};
    if (outcome.Value != static_cast<long>(length))
        return {"send (part of the request)", 0};
    tarnek::ReceivedMessage const received = tarnek::ReceiveFromSender(fd, reply, sizeof reply);
    outcome = received.Outcome;
    if (outcome.Failed())
        return {outcome.Name(), outcome.Error};
    if (outcome.Value == 0 && !received.FromSender)
        return {"recv (closed without a reply)", 0};
    if (outcome.Value != static_cast<long>(length) || std::memcmp(reply, request, length) != 0)
        return {"recv (not the request)", 0};
    return {};
}

void RunClient(int client, tarnek::PipeAddress const& address, long most, int fill, Clock::time_point const& deadline,
               std::latch& start, Tally& tally) {
    start.wait();
    char request[LongestRequest + 1];
    for (long n = 0; n < most && Clock::now() < deadline; ++n) {
        int length = std::snprintf(request, sizeof request, "load %d %ld", client, n);
        if (length < fill) {
            std::memset(request + length, '.', static_cast<std::size_t>(fill - length));
            length = fill;
        }
        Failure const failure = Exchange(address, request, static_cast<std::size_t>(length));
        if (failure.Stage == nullptr) {
            ++tally.Exchanges;
        } else if (tally.Failures++ == 0) {
            tally.First = failure;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fputs("usage: LoadClient PIPE_NAME CLIENTS SECONDS [MOST_PER_CLIENT [LENGTH]]\n", stderr);
        return 2;
    }
    tarnek::PipeAddress address{};
    if (tarnek::MapPipeName(argv[1], address) != tarnek::PipeAddressKind::Abstract) {
        std::fputs("LoadClient: only \\PIPE\\ names are served\n", stderr);
        return 2;
    }
    int const clients = std::atoi(argv[2]);
    double const seconds = std::atof(argv[3]);
    long const most = argc >= 5 ? std::atol(argv[4]) : DefaultMostPerClient;
    int const fill = argc == 6 ? std::atoi(argv[5]) : 0;
    if (clients < 1 || clients > MostClients || !(seconds > 0.0 && seconds <= 600.0) || most < 1 || fill < 0 ||
        fill > LongestRequest) {
        std::fputs("LoadClient: CLIENTS 1 to 1024, SECONDS above 0 up to 600, MOST_PER_CLIENT at least 1, "
                   "LENGTH 0 to 255\n",
                   stderr);
        return 2;
    }
    ::alarm(static_cast<unsigned>(seconds) + GraceSeconds);

    std::vector<Tally> tallies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    std::latch start(1);
    Clock::time_point deadline{};
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(RunClient, i, std::cref(address), most, fill, std::cref(deadline), std::ref(start),
                             std::ref(tallies[static_cast<std::size_t>(i)]));

    Clock::time_point const began = Clock::now();
    deadline = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    start.count_down();  // the latch orders the deadline's write before every read
    for (std::thread& thread : threads)
        thread.join();
    double const elapsed = std::chrono::duration<double>(Clock::now() - began).count();

    Tally total;
    for (Tally const& tally : tallies) {
        total.Exchanges += tally.Exchanges;
        total.Failures += tally.Failures;
        if (tally.First.Stage != nullptr && total.First.Stage == nullptr)
            total.First = tally.First;
    }
    if (total.First.Stage != nullptr)
        std::fprintf(stderr, "LoadClient: a failed exchange: %s%s%s\n", total.First.Stage,
                     total.First.Error != 0 ? ": " : "", total.First.Error != 0 ? tarnek::ErrorText(total.First.Error).data() : "");
    std::printf("exchanges %ld failures %ld seconds %.3f per_second %.0f\n", total.Exchanges, total.Failures, elapsed,
                static_cast<double>(total.Exchanges) / elapsed);
    return total.Failures == 0 && total.Exchanges > 0 ? 0 : 1;
}
