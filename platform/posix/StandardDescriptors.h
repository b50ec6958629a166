#pragma once

namespace tarnek {

// Makes sure descriptors 0, 1 and 2 are open before anything else is: a
// closed one is opened on /dev/null, so that no socket or file the client
// opens later can take its number (and a fault line meant for standard error
// can never reach a pipe's server). It is opened for the opposite direction
// (standard input for writing, the others for reading), so that using it
// fails just as using the closed descriptor would have. Ends the process with
// exit code 1 when that cannot be done.
void OpenClosedStandardDescriptors();

}  // namespace tarnek
