#pragma once
// Closing, away from the serving process, what may hold the last reference
// to a file a peer passed us: the descriptors themselves, and a socket whose
// queued messages may still carry some. The kernel finishes closing a file
// in the thread that lets its last reference go, and some files keep that
// thread as long as their sender likes (a TCP socket with unsent data and
// SO_LINGER set, until its linger time is out). A process on its way out
// does not linger, so such descriptors are held for a moment and then handed,
// a batch at a time, to a helper process that ends at once: it takes its
// own references, ours go, and its exit lets the last ones go. Nothing waits
// in the serving process, in a thread of it or in its descriptor table
// longer than until the next hand-over; the loop counts what is held
// (HeldForClosing) against its descriptor budget.
//
// Where the kernel refuses passed descriptors (PassedDescriptors.h), none
// ever arrives and nothing comes here.

#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/posix/calls/UniqueFd.h"

namespace tarnek {

// Whether the connections of a listening socket can bring passed descriptors.
enum class DescriptorPassing {
    Refused,    // never: the listener refused them before anyone could connect
    CheckEach,  // a listener handed over already listening: those that connected
                // before it refused them may have sent some; later ones cannot
    Possible,   // the kernel cannot refuse them
};

// Holds `fd` until the next hand-over; when as many are held as one
// hand-over takes, hands them over at once. Never blocks.
void CloseElsewhere(UniqueFd fd);

// As CloseElsewhere, for a connection's socket, shut down first: its peer
// sees the end of the connection at once, and can queue nothing more on it.
void CloseSocketElsewhere(UniqueFd socket);

// How many descriptors are held, each one open in this process.
std::size_t HeldForClosing();

// When the held descriptors are to be handed over: never while nothing is
// held; a hand-over at most every HandOverPause otherwise, so that however
// many connections close, helper processes are few.
std::optional<std::chrono::steady_clock::time_point> HandOverDue();
inline constexpr auto HandOverPause = std::chrono::milliseconds(10);

// Hands over every held descriptor now (a process forked and ended on the
// way), whatever HandOverDue says. True when something was handed over.
// When no helper can be started, they stay held, for the next try.
bool HandOverHeld();

}  // namespace tarnek
