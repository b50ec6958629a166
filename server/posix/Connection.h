#pragma once
// One client's connection, from accept to the moment it is closed. Each
// exchange goes through at most three stages, always forwards:
//
//   Receiving  until the whole request is in (one message, or end of stream)
//   Running    --exec only: until the program has exited and closed its output
//   Replying   until the reply is handed to the socket
//
// A packet connection then goes back to Receiving for its next request (a
// session, NextRequest.cpp); a stream connection is closed.
// Whatever goes wrong at any stage closes the connection without a reply.
// A connection that never has to wait (the usual echo exchange: the request
// is queued by the time it is accepted, and the reply fits the socket at
// once) is served straight from the event loop's read buffer and copies
// nothing; it joins the poller's set and the deadlines only when a stage has
// to wait. Connections live in the loop's table of reusable slots, so serving
// one allocates nothing once the table has grown to the load.
// Memory is bounded and follows what is held: Request and Reply each hold at
// most 64 KiB, grow with their bytes, and give their memory back when the
// connection ends; a read that would take either past 64 KiB closes the
// connection instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/posix/calls/UniqueFd.h"
#include "server/posix/ChildProcess.h"
#include "server/posix/MessageBuffer.h"

namespace tarnek {

using Clock = std::chrono::steady_clock;

enum class Stage { Receiving, Running, Replying };

// A place in the loop's connection table; NoSlot ends a chain of them.
using Slot = std::uint32_t;
inline constexpr Slot NoSlot = std::numeric_limits<Slot>::max();

struct Connection {
    // User-provided, so that Connection{} only sets the members below: for a
    // class without one it would first clear every byte, the buffers' too.
    Connection() {}

    // Names this connection and no other, for as long as the server runs:
    // its slot in the low 32 bits, and above them a serial number that
    // changes every time the slot is taken again. 0 while the slot is free.
    std::uint64_t Id = 0;
    UniqueFd Socket;                 // open for as long as the connection lives
    // Messages on the socket may carry descriptors (CloseElsewhere.h): whatever it
    // receives, and the socket itself, are closed away from the loop.
    bool MayCarryDescriptors = false;
    bool SocketWatched = false;      // the socket is in the poller's set,
    std::uint32_t SocketEvents = 0;  // watched for these events (PollEvents)
    // The current stage must be over by its deadline, counted from the
    // moment the stage first has to wait (the same turn of the loop in which
    // it began: nothing before that blocks); while it waits, its slot is in
    // one of the loop's deadline lists (DeadlineList.h): Waiting says which.
    Stage Current = Stage::Receiving;
    enum class Wait : std::uint8_t { None, Stage, FirstMessage } Waiting = Wait::None;
    // A connection of another user than the server's own, counted in the
    // loop's UserShares. Until it has sent its first bytes (AwaitingFirst)
    // its deadline is the shorter one for a first message, kept in a list
    // of its own.
    bool Guest = false;
    bool AwaitingFirst = false;
    // Its last request has been answered and it waits for the next: a
    // client that hangs up now has nothing left to say (NextRequest.cpp).
    bool Answered = false;

    MessageBuffer Request;       // stream: bytes so far; Running: for the program
    std::size_t RequestFed = 0;  // bytes of Request written to the program
    MessageBuffer Reply;         // Running: the program's output; Replying: what waits to be sent
    std::size_t ReplySent = 0;

    ChildProcess Child;          // Running only
    bool ChildEnded = false;     // it has ended (a zombie until its group is ended)
    bool ChildSucceeded = false; // ... by exiting with status 0
    bool OutputEnded = false;    // the program's standard output reached its end
};

}  // namespace tarnek
