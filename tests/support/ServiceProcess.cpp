#include "tests/support/ServiceProcess.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/UniqueFd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {

ServiceProcess::ServiceProcess(std::vector<std::string> command, std::string socket) : socket_(std::move(socket)) {
    if (::access(command[0].c_str(), X_OK) != 0) {
        ADD_FAILURE() << command[0] << " is not installed: scripts/install-deps.sh test installs it";
        return;
    }
    ChildOptions options;
    options.Arguments = std::move(command);
    options.WatchdogLimit = std::chrono::seconds(300);
    process_ = std::make_unique<ChildProcess>(options);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy_n(socket_.begin(), std::min(socket_.size(), sizeof address.sun_path - 1), address.sun_path);
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (std::chrono::steady_clock::now() < deadline) {
        UniqueFd probe;
        (void)Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, probe);
        if (ConnectTo(probe.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address).Ok()) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the service never listened on " << socket_;
}

}  // namespace tarnek::test
