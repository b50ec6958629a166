#pragma once
// One client's connection, from accept to the moment it is closed. It goes
// through at most three stages, always forwards:
//
//   Receiving  until the whole request is in (one message, or end of stream)
//   Running    --exec only: until the program has exited and closed its output
//   Replying   until the reply is handed to the socket
//
// Whatever goes wrong at any stage closes the connection without a reply.
// A connection that never has to wait (the usual echo exchange: the request
// is queued by the time it is accepted, and the reply fits the socket at
// once) is served start to finish on the stack; it joins the event loop's
// table, the epoll set and the deadlines only when a stage has to wait.
// Memory is bounded: Request and Reply each hold at most 64 KiB; a read that
// would take either past that closes the connection instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/linux/ChildProcess.h"
#include "platform/posix/UniqueFd.h"

namespace tarnek {

using Clock = std::chrono::steady_clock;

enum class Stage { Receiving, Running, Replying };

struct Connection {
    std::uint64_t Id = 0;
    UniqueFd Socket;                 // open for as long as the connection lives
    bool SocketWatched = false;      // the socket is in the epoll set,
    std::uint32_t SocketEvents = 0;  // watched for these events
    Stage Current = Stage::Receiving;
    // The current stage must be over by Deadline. It is counted from the
    // moment the stage first has to wait (the same turn of the loop in which
    // it began: nothing before that blocks), and is in the loop's deadline
    // set exactly while Scheduled.
    Clock::time_point Deadline;
    bool Scheduled = false;

    std::string Request;         // stream: bytes so far; Running: for the program
    std::size_t RequestFed = 0;  // bytes of Request written to the program
    std::string Reply;
    std::size_t ReplySent = 0;

    ChildProcess Child;          // Running only
    bool ChildEnded = false;     // it has ended (a zombie until its group is ended)
    bool ChildSucceeded = false; // ... by exiting with status 0
    bool OutputEnded = false;    // the program's standard output reached its end
};

}  // namespace tarnek
