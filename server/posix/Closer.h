#pragma once
// Closing, away from the thread that serves, what may hold the last
// reference to a file a peer passed us: the descriptors themselves, and a
// socket whose queued messages may still carry some. The kernel finishes
// closing a file in the thread that lets its last reference go, and some
// files keep that thread as long as their sender likes (a TCP socket with
// unsent data and SO_LINGER set, until its linger time is out); in a thread
// of its own that wait holds up nothing but that thread.
//
// Where the kernel refuses passed descriptors (PassedDescriptors.h), none
// ever arrives and nothing comes here.

#include "platform/posix/UniqueFd.h"

namespace tarnek {

// Whether the connections of a listening socket can bring passed descriptors.
enum class DescriptorPassing {
    Refused,    // never: the listener refused them before anyone could connect
    CheckEach,  // a listener handed over already listening: those that connected
                // before it refused them may have sent some; later ones cannot
    Possible,   // the kernel cannot refuse them
};

// Hands `fd` to a closing thread, started when the first one is needed.
// While every closing thread waits on a close, the next starts, up to a
// few; beyond them descriptors wait their turn, still open. Never blocks.
void CloseElsewhere(UniqueFd fd);

// As CloseElsewhere, for a connection's socket, shut down first: its peer
// sees the end of the connection at once, however long the close waits,
// and can queue nothing more on it.
void CloseSocketElsewhere(UniqueFd socket);

}  // namespace tarnek
