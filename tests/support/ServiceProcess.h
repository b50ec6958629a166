#pragma once
// A real service run in the foreground by a test, as the test's user, on a
// socket in the test's temporary directory; ready once the socket takes a
// connection (or, for a socket that takes none, such as a datagram socket,
// once its file is there). Ended with the object: by SIGKILL, or by the
// signal that makes the service stop its workers too, and waited for.

#include "tests/support/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnek::test {

class ServiceProcess {
public:
    enum class Readiness : unsigned char {
        Connects,     // a stream connection to the socket is taken
        FileAppears,  // a socket file stands at the path
    };

    // `command[0]` is the program's path; a missing program is a failure
    // that names the installer's group. `stopSignal` 0: SIGKILL.
    ServiceProcess(std::vector<std::string> command, std::string socket, Readiness readiness = Readiness::Connects,
                   int stopSignal = 0);
    ServiceProcess(ServiceProcess const&) = delete;
    ServiceProcess& operator=(ServiceProcess const&) = delete;
    ~ServiceProcess();

    bool Ready() const { return ready_; }

private:
    bool Reached(Readiness readiness) const;

    std::string socket_;
    int stopSignal_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

}  // namespace tarnek::test
