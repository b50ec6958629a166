#pragma once
// The pieces of an exchange over a Unix-domain socket that a session's
// connection (SessionConnection.cpp) shares with the one-exchange call
// (NamedPipeCall.cpp, which defines them): results of failed calls, the
// connect with its wait, the server-user and twin checks, and the receive
// that keeps custody of passed descriptors.

#include "platform/NamedPipeCall.h"
#include "platform/posix/names/PipeAddress.h"
#include "platform/posix/calls/SystemCall.h"
#include "platform/posix/calls/Transfer.h"
#include "platform/posix/calls/UniqueFd.h"

#include <cstddef>
#include <cstdint>

namespace tarnek {

std::uint32_t ResultOfConnectError(int error);
std::uint32_t ResultOfTransferError(int error);

struct ConnectOutcome {
    std::uint32_t Result;
    int Error;  // errno of a failed connect, for the caller to tell socket kinds apart
};

// Connects the socket to the pipe's address, waiting at most
// `waitMilliseconds` for room in a full listen queue.
ConnectOutcome ConnectWithin(UniqueFd const& socket, PipeAddress const& address, std::uint32_t waitMilliseconds);

// Success when no server user is required or the peer runs as it; a
// refusal notes the user the server runs as, for its reason.
std::uint32_t CheckServerUser(int fd, ExchangeRules const& rules, ExchangeNotes& notes);

// Notes the server's user after a close without a reply (for --explain).
void NoteServerUser(int fd, std::uint32_t result, ExchangeNotes& notes);

// One message (on a stream, the next bytes) into `buffer`; descriptors that
// come along are held, not taken (PassedHandOver.h).
ReceivedMessage ReceiveReply(int fd, void* buffer, std::size_t capacity);

// Whether what came so far brought descriptors: then the exchange fails,
// and `notes` say why.
bool ReplyCarriedDescriptors(ExchangeNotes& notes);

// Closes the socket, or hands it over where queued messages may still carry
// descriptors.
void FinishConnection(UniqueFd& socket, bool refusesDescriptors);

// For an abstract name's packet socket: Success when it is the server the
// caller means (no stream twin of another user holds the name).
std::uint32_t CheckTwin(int packetFd, PipeAddress const& address, ExchangeNotes& notes);

// Success when an address of `kind` may be connected to: a pipe file's
// directory must be private, and some names map to no address here.
std::uint32_t CheckAddress(PipeAddressKind kind);

// The size of the next queued message, without receiving it.
CallResult PeekMessageSize(int fd);

// The next message of a packet socket that has one queued, into `reply`
// (grown to its size where the limit allows): Success, MoreData (the
// message is over the limit; with `takeOversized` it is taken off the
// queue, so that a session's next message is the next reply), BrokenPipe
// (the server closed), or another failure.
std::uint32_t ReceiveMessageReply(int fd, ReplyArea& reply, ExchangeNotes& notes, bool takeOversized);

}  // namespace tarnek
