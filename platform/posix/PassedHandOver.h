#pragma once
// The client's care of descriptors that reach it although it refuses them:
// on a kernel that cannot refuse them (PassedDescriptors.h), a server may
// pass some along with its reply, and a file whose last reference goes in
// our one thread could keep it there as long as the server likes (a TCP
// socket with unsent data and SO_LINGER set). So whatever arrives is held,
// with the connection when messages may still wait in it, and at the end
// of the exchange a helper process takes them over: we let our references
// go while it still holds its own, so that the last ones go in it, and it
// ends as soon as we have. It is started only when something is held, so
// an exchange that brings nothing costs nothing; it lives in static
// storage, like every buffer of the client.

namespace tarnek {

// Holds `fd` until HandOverPassed. When the room is full, `fd` is left open
// until the client exits, which lets it go without waiting on it.
void HoldPassed(int fd);

// Whether anything is held.
bool HoldingPassed();

// Lets every held descriptor go through a helper process, as above. If no
// helper can be started, they stay open until the client exits.
void HandOverPassed();

}  // namespace tarnek
