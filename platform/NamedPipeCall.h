#pragma once
// One synchronous request/reply exchange with the server of a named pipe:
// connect, send the request as one message, receive one reply message,
// disconnect. Result codes are numbered as the named-pipe API numbers them.

#include "platform/ReplyArea.h"
#include "platform/ReplyFrame.h"

#include <cstddef>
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

// Rules that options lay on every exchange of a run; the caller keeps them
// and hands them to each call. Without them an exchange waits for its reply
// without limit and talks to whichever server owns the name.
struct ExchangeRules {
    // Fails an exchange whose reply has not come this long after the request
    // went out, with PipeResult::Timeout. 0: no limit.
    std::uint32_t ReplyTimeoutMilliseconds = 0;
    // When set, an exchange goes ahead only when the server's end of the
    // connection belongs to ServerUser, checked before the request is sent;
    // any other fails with PipeResult::AccessDenied.
    bool ServerUserRequired = false;
    std::uint32_t ServerUser = 0;
    // Where a reply ends over a stream or a byte-mode pipe, when an option
    // says (the frame's state is the exchange's to change); the writing
    // side then stays open after the request. Null, or not Framed(): the
    // reply is every byte until the server closes.
    ReplyFrame* Frame = nullptr;
};

// What the exchanges saw beyond their results. The caller keeps it from one
// exchange to the next; each exchange rewrites what it is about.
struct ExchangeNotes {
    // The last exchange succeeded with no byte at all because the server
    // closed the connection (a stream, or a pipe read as one): the server
    // may have waited for a line end that never came.
    bool EndedByCloseAlone = false;
    // The last exchange went over a stream socket: a service's socket that
    // reads bytes, often up to a line end, rather than a pipe of messages.
    bool OverStream = false;
    // The user the server of the last exchange runs as, when the server
    // closed the connection without a reply and this system can tell.
    bool ServerUserKnown = false;
    std::uint32_t ServerUser = 0;
    // The pipe answered as a byte-mode pipe (Windows): it is the same pipe
    // for the whole run, so later exchanges open it at once.
    bool ByteModePipe = false;
    // Why the last exchange failed, in a few words, where this system knows
    // more than its result's own words (PipeResultReason); empty otherwise.
    std::string_view Why;
};

// One exchange with the pipe `name` (its bytes, with a NUL right behind
// them): `requestLength` bytes of `request` go out, and the reply is
// received into `reply` (emptied first), up to its limit: over a stream the
// reply is every byte until the server closes, over packets one message. A
// reply over the limit fails with PipeResult::MoreData; reply.Seen() tells
// how much of it came. Waits at most `waitMilliseconds` for the server to
// take the connection, and for the reply as long as `rules` allow. Returns
// 0 on success. Each system's own (platform/<os>/NamedPipeCall.cpp).
std::uint32_t CallPipeInto(std::string_view name, void const* request, std::uint32_t requestLength, ReplyArea& reply,
                           std::uint32_t waitMilliseconds, ExchangeRules const& rules, ExchangeNotes& notes);

// As CallPipeInto, with at most `replyCapacity` bytes received into
// `reply` and their number stored in `*replyLength`. The same on every
// system: the caller's buffer is the reply area, and it never grows; the
// byte behind the capacity is never written, so the caller's NUL fits.
inline std::uint32_t DosCallNPipe(std::string_view name, void const* request, std::uint32_t requestLength,
                                  void* reply, std::uint32_t replyCapacity, std::uint32_t* replyLength,
                                  std::uint32_t waitMilliseconds, ExchangeRules const& rules, ExchangeNotes& notes) {
    ReplyArea area({static_cast<char*>(reply), std::size_t{replyCapacity} + 1});
    std::uint32_t const result = CallPipeInto(name, request, requestLength, area, waitMilliseconds, rules, notes);
    if (result == PipeResult::Success)
        *replyLength = area.Length();
    return result;
}

// Sets the reply timeout of `rules` (0 lifts it). False when this system
// cannot bound the wait for a reply (then nothing changed).
bool SetReplyTimeout(ExchangeRules& rules, std::uint32_t milliseconds);

enum class ServerUserRule : std::uint8_t {
    Set,           // from now on only a server of that user is spoken to
    UnknownUser,   // no such user; nothing changed
    NotAvailable,  // this system cannot tell who a server is
};

// Whether this system can tell the user a server runs as.
bool ServerUserCheckAvailable();

// Makes `rules` require a server that runs as `user` (a name, or a number).
ServerUserRule RequireServerUser(ExchangeRules& rules, std::string_view user);

// The user the server of the last exchange runs as, in words ("1000
// (alice)"), when `notes` know it and it is another user than the caller;
// empty otherwise, or when this system cannot tell. The text stays valid
// until the next call.
std::string_view OtherServerUser(ExchangeNotes const& notes);

// What a result code means here, in a few words ("no such pipe"). The text
// stays valid until the next call.
std::string_view PipeResultReason(std::uint32_t result);

// Why the exchange with the pipe `name` failed with `result`, in a few
// words: PipeResultReason's, or, where that would say only "no such pipe",
// what stands at the name instead of a socket (a FIFO, a file, a
// directory), looked at now.
std::string_view PipeFailureReason(std::string_view name, std::uint32_t result);

// How pipe names map onto this system, in two lines for the help text.
extern std::string_view const PipeNamespaceHelp;

}  // namespace tarnek
