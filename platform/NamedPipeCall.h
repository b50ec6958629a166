#pragma once
// One synchronous request/reply exchange with the server of a named pipe:
// connect, send the request as one message, receive one reply message,
// disconnect. Result codes are numbered as the named-pipe API numbers them.

#include <cstdint>
#include <string_view>

namespace tarnek {

namespace PipeResult {
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t FileNotFound = 2;     // no such pipe, nobody listening
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t GeneralFailure = 31;  // any failure not named here
inline constexpr std::uint32_t BadNetworkPath = 53;  // \\server\... cannot be reached
inline constexpr std::uint32_t BrokenPipe = 109;     // closed or reset without a reply
inline constexpr std::uint32_t InvalidName = 123;
inline constexpr std::uint32_t NameTooLong = 206;
inline constexpr std::uint32_t PipeBusy = 231;       // the server takes no one within the wait time
inline constexpr std::uint32_t MoreData = 234;       // the reply exceeds the capacity
inline constexpr std::uint32_t Timeout = 121;        // no reply within the reply timeout
}  // namespace PipeResult

// Sends `requestLength` bytes of `request` to the pipe `name` (NUL-terminated)
// and receives at most `replyCapacity` bytes into `reply`, storing their number
// in `*replyLength`. Waits at most `waitMilliseconds` for the server to take
// the connection, and for the reply as long as SetReplyTimeout allows
// (without limit by default). Returns 0 on success.
std::uint32_t DosCallNPipe(char const* name, void const* request, std::uint32_t requestLength, void* reply,
                           std::uint32_t replyCapacity, std::uint32_t* replyLength, std::uint32_t waitMilliseconds);

class ReplyArea;

// As DosCallNPipe, with the reply received into `reply` (emptied first), up
// to its limit: over a stream the reply is every byte until the server
// closes, over packets one message. A reply over the limit fails with
// PipeResult::MoreData; reply.Seen() tells how much of it came.
std::uint32_t CallPipeInto(char const* name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                           std::uint32_t waitMilliseconds);

// True when the last exchange succeeded with no byte at all because the
// server closed the connection (a stream, or a pipe read as one): the
// server may have waited for a line end that never came.
bool LastReplyEndedByCloseAlone();

// Rules that options lay on every later exchange. Without them an exchange
// waits for its reply without limit and talks to whichever server owns the
// name.

// Fails an exchange whose reply has not come `milliseconds` after the
// request went out, with PipeResult::Timeout. 0 lifts the limit. False when
// this system cannot bound the wait for a reply (then nothing changed).
bool SetReplyTimeout(std::uint32_t milliseconds);

enum class ServerUserRule : std::uint8_t {
    Set,           // from now on only a server of that user is spoken to
    UnknownUser,   // no such user; nothing changed
    NotAvailable,  // this system cannot tell who a server is
};

// Whether this system can tell the user a server runs as.
bool ServerUserCheckAvailable();

// From now on, an exchange goes ahead only when the server's end of the
// connection belongs to `user` (a name, or a number), checked before the
// request is sent; any other fails with PipeResult::AccessDenied.
ServerUserRule RequireServerUser(std::string_view user);

// The user the server of the last exchange runs as, in words ("1000
// (alice)"), when the server closed the connection without a reply and
// runs as another user than the caller; empty otherwise, or when this
// system cannot tell.
std::string_view OtherServerUser();

// What a result code means here, in a few words ("no such pipe").
std::string_view PipeResultReason(std::uint32_t result);

// Why the exchange with the pipe `name` failed with `result`, in a few
// words: PipeResultReason's, or, where that would say only "no such pipe",
// what stands at the name instead of a socket (a FIFO, a file, a
// directory), looked at now.
std::string_view PipeFailureReason(std::string_view name, std::uint32_t result);

// How pipe names map onto this system, in two lines for the help text.
extern std::string_view const PipeNamespaceHelp;

}  // namespace tarnek
