#pragma once
// One client's connection, from accept to the moment it is closed. It goes
// through at most three stages, always forwards:
//
//   Receiving  until the whole request is in (one message, or end of stream)
//   Running    --exec only: until the program has exited and closed its output
//   Replying   until the reply is handed to the socket
//
// Whatever goes wrong at any stage closes the connection without a reply.
// Memory is bounded: Request and Reply each hold at most 64 KiB; a read that
// would take either past that closes the connection instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/ChildProcess.h"
#include "server/UniqueFd.h"

namespace tarnek {

using Clock = std::chrono::steady_clock;

enum class Stage { Receiving, Running, Replying };

struct Connection {
    std::uint64_t Id = 0;
    UniqueFd Socket;
    Stage Current = Stage::Receiving;
    Clock::time_point Deadline;  // the current stage must be over by then

    std::string Request;         // stream: bytes so far; Running: for the program
    std::size_t RequestFed = 0;  // bytes of Request written to the program
    std::string Reply;
    std::size_t ReplySent = 0;

    ChildProcess Child;          // Running only
    bool ChildEnded = false;     // reaped; ChildStatus is its wait status
    int ChildStatus = 0;
    bool OutputEnded = false;    // the program's standard output reached its end
};

}  // namespace tarnek
