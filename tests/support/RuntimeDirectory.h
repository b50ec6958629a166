#pragma once
// XDG_RUNTIME_DIR pointed at a private directory of the test's own (mode
// 0700) for as long as this lives, and put back as it was after: the
// programs a case starts inherit it, so their directory of pipes is the
// case's own, never a person's or another run's.

#include <optional>
#include <string>

#include "tests/support/ChildProcess.h"

namespace tarnek::test {

class RuntimeDirectory {
public:
    RuntimeDirectory();  // a failure to set it is a test failure
    RuntimeDirectory(RuntimeDirectory const&) = delete;
    RuntimeDirectory& operator=(RuntimeDirectory const&) = delete;
    ~RuntimeDirectory();

    std::string const& Path() const { return directory_.Path(); }
    // The directory of pipes the programs choose in it.
    std::string PipeDirectory() const { return directory_.Path() + "/tarnek"; }

private:
    TempDirectory directory_;
    std::optional<std::string> saved_;
};

}  // namespace tarnek::test
