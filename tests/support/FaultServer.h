#pragma once
// A deliberately bad server for the fault and load tests. It serves one
// \PIPE\ name over SOCK_SEQPACKET at exactly the address the client maps the
// name to, treats the connections it accepts in a fixed rotation of
// behaviours, and can be told to stop listening or to let its queue fill.
//
// It runs in a forked process, so that a test can kill it in the middle of
// an exchange. The test steers it through a control pipe and hears back
// through a report pipe; the forked process itself makes only system calls
// (every byte it uses is set up before the fork), so forking from a test is
// safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/posix/calls/UniqueFd.h"
#include "tests/support/ChildProcess.h"

namespace tarnek::test {

// What the server does with one accepted connection.
enum class Behaviour : std::uint8_t {
    Echo,               // replies with the request
    CloseWithoutReply,  // reads the request, then closes
    ResetUnread,        // closes once the request has arrived, unread: the peer's receive fails with ECONNRESET
    Reply256,           // reads the request, replies with 256 bytes
    Reply70000,         // reads the request, replies with 70000 bytes
    Hold,               // reads the request and never replies; the test is expected to kill the server
};

// How the address is served.
enum class Listening : std::uint8_t {
    Accepting,          // listening, and accepting every connection
    BoundNotListening,  // bound, but nobody listens: connect is refused
    QueueFull,          // listening with a backlog of 0 that a connection of its own fills; never accepts
};

struct FaultServerOptions {
    std::string PipeName;  // \PIPE\... only
    Listening Initially = Listening::Accepting;
    std::vector<Behaviour> Rotation{Behaviour::Echo};  // connection n gets Rotation[n % size]
    // One report per connection; off for runs too long to keep every request.
    bool ReportRequests = true;
};

// What the server saw on one connection: the request it read, or nothing
// for a connection it closed with the request unread.
using SeenRequest = std::optional<std::string>;

class FaultServer {
public:
    explicit FaultServer(FaultServerOptions const& options);
    FaultServer(FaultServer const&) = delete;
    FaultServer& operator=(FaultServer const&) = delete;
    // Kills and reaps the server if it still runs.
    ~FaultServer();

    // True once the server serves its address as asked.
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

    // Changes how the address is served; true once the server has done it.
    bool Switch(Listening listening);

    // Has the server deal with every connection already waiting for it, then
    // returns how many it has accepted since it started.
    std::optional<std::uint64_t> Settle();

    // Reads reports until `count` connections have been reported or the
    // watchdog fires; returns every report so far, in order.
    std::vector<SeenRequest> const& WaitForRequests(std::size_t count);
    std::vector<SeenRequest> const& Requests() const { return seen_; }

    // SIGKILL, then reaps the process.
    void Kill();

private:
    // Reads one record from the report pipe into seen_ or *acknowledged.
    bool ReadRecord(std::optional<std::uint64_t>* acknowledged);
    std::optional<std::uint64_t> Command(char code);

    pid_t pid_ = -1;
    UniqueFd control_;  // the test's writing end
    UniqueFd reports_;  // the test's reading end
    bool ready_ = false;
    std::string pending_;  // report bytes read but not yet parsed
    std::vector<SeenRequest> seen_;
};

// One exchange over a pipe made with plain socket calls: a new
// SOCK_SEQPACKET connection and one message each way, as the client makes
// it, but telling exactly what the socket layer said. SO_PASSCRED tells an
// empty reply (a message, which carries credentials) from the end of the
// connection (which carries none). For checking the fault server itself,
// and for the many clients of the load tests.
struct PlainOutcome {
    int ConnectError = 0;    // errno of a failed connect
    int SendError = 0;       // errno of a failed send
    int ReceiveError = 0;    // errno of a failed receive
    bool Truncated = false;  // the reply was longer than the room for it
    bool Closed = false;     // the connection ended without a message
    std::string Reply;

    bool Replied() const { return ConnectError == 0 && SendError == 0 && ReceiveError == 0 && !Truncated && !Closed; }
};

struct PlainCall {
    std::size_t ReplyRoom = 255;
    // How long connect may wait for room in a full queue; 0: as long as it takes.
    int ConnectWaitMilliseconds = 0;
    // Every wait for the reply ends after this, as ReceiveError EAGAIN.
    int ReceiveWaitSeconds = 30;
};

PlainOutcome PlainExchange(std::string const& pipeName, std::string_view request, PlainCall const& call = {});

// Connects to the pipe without sending anything; -1 (with a test failure)
// when it cannot. The socket has SO_PASSCRED set and is the caller's to close.
int PlainConnect(std::string const& pipeName);

// Receives from a socket that poll has found readable, without waiting:
// true when the server ended the connection without a message.
bool EndedWithoutMessage(int socket);

// The requests a server saw, as a failure message shows them:
// "one" "two" (unread)
std::string Shown(std::vector<SeenRequest> const& seen);

// The client's transcript once "one" and "two" have been answered and the
// next prompt is out; shorter than one 128-byte piece of output to a file.
std::string BufferedTranscript();

// A client of `server` (serving `pipeName`), its input a pipe and its output
// the file `transcriptPath`, once "one" and "two" have been answered and it
// waits to read its next command, with BufferedTranscript still all in its
// buffer: where the tests that signal a client in mid-session start. Null,
// after a test failure naming the reason, when the client does not get there.
std::unique_ptr<ChildProcess> StartClientWithBufferedTranscript(FaultServer& server, std::string const& pipeName,
                                                                std::string const& transcriptPath);

}  // namespace tarnek::test
