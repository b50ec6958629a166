// A packet connection is a session: after each reply it goes back to
// receiving, and the client's next message is its next request. A client
// that makes one exchange and hangs up is closed as soon as the poller
// tells of the hang-up, without a read; one that sends nothing more is
// closed once it has been idle for --timeout, the receiving stage's
// deadline.
// A stream request ends only with the client's end of writing, so a
// stream connection still closes after its one reply (SendFrom).

#include "server/posix/EventLoop.h"

namespace tarnek {

// The reply of one exchange has gone out whole: what it held is given back,
// and the connection waits for the next request as a fresh one would, with
// its program (--exec) already ended and reaped by FinishRunning. Another
// user's session rests between requests: idle again for its share, so that
// a session cannot keep its room past its last request.
void EventLoop::AwaitNextRequest(Connection& connection) {
    SetStage(connection, Stage::Receiving);
    UnscheduleDeadline(connection);
    connection.Request.Release();
    connection.Reply.Release();
    connection.RequestFed = 0;
    connection.ReplySent = 0;
    connection.Child = ChildProcess{};
    connection.ChildEnded = false;
    connection.ChildSucceeded = false;
    connection.OutputEnded = false;
    connection.Answered = true;
    if (connection.Guest)
        Accepting.Rest(ConnectionTable::SlotOf(connection.Id));
    // Waited for rather than read at once: a client that queues requests
    // without end is served one per wakeup, beside every other connection,
    // and never deepens the stack.
    AwaitSocket(connection, Readable);
}

}  // namespace tarnek
