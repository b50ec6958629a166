#pragma once
// Standard input, output and error: making sure they exist. Writing whole
// texts to them is declared in server/ServerPlatform.h.

namespace tarnek {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no socket or pipe the server opens later can land there and be mistaken
// for a standard stream (by us, or by a program run with --exec).
bool EnsureStandardStreams();

}  // namespace tarnek
