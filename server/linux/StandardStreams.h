#pragma once
// Standard input, output and error: making sure they exist, and writing whole
// texts to them.

#include <string_view>

namespace tarnek {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no socket or pipe the server opens later can land there and be mistaken
// for a standard stream (by us, or by a program run with --exec).
bool EnsureStandardStreams();

// Writes all of `text` to `fd`; false if it could not.
bool WriteAll(int fd, std::string_view text);

}  // namespace tarnek
