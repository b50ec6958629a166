#pragma once
// What lies in a directory, and stale socket files to put there: for the
// tests of what tarnek-server does to the files at and beside its path.

#include <string>
#include <vector>

namespace tarnek::test {

// The names in `directory`, sorted.
std::vector<std::string> ListDirectory(std::string const& directory);

// A socket file at `path` that nobody listens on: bound, then closed. False
// when it could not be made (the attack test makes one while another user
// renames the directory under it).
bool MakeStaleSocket(std::string const& path);

}  // namespace tarnek::test
