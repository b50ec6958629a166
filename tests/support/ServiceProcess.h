#pragma once
// A real service run in the foreground by a test, as the test's user, on a
// socket in the test's temporary directory; ready once the socket takes a
// connection. Ended with the object.

#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnek::test {

class ServiceProcess {
public:
    // `command[0]` is the program's path; a missing program is a failure
    // that names the installer's group.
    ServiceProcess(std::vector<std::string> command, std::string socket);

    bool Ready() const { return ready_; }

private:
    std::string socket_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace tarnek::test
