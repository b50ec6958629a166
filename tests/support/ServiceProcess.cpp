/*
 * Starts a service as a child process and probes its socket until it answers or the watchdog time
 * passes. A start that fails records a test failure and leaves Ready() false, so a test checks
 * Ready() before it uses the socket. The destructor sends the stop signal, if one was chosen, and
 * waits.
 */
#include "tests/support/ServiceProcess.h"

#include "platform/posix/calls/Calls.h"
#include "platform/posix/calls/UniqueFd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnek::test {

ServiceProcess::ServiceProcess(std::vector<std::string> command, std::string socket, Readiness readiness,
                               int stopSignal)
    : socket_(std::move(socket)), stopSignal_(stopSignal) {
    // process_ stays null on this path, which is why the destructor tests it before use.
    if (::access(command[0].c_str(), X_OK) != 0) {
        ADD_FAILURE() << command[0] << " is not installed: scripts/install-deps.sh test installs it";
        return;
    }
    ChildOptions options;
    options.Arguments = std::move(command);
    options.WatchdogLimit = std::chrono::seconds(300);
    process_ = std::make_unique<ChildProcess>(options);
    auto const deadline = std::chrono::steady_clock::now() + Watchdog;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Reached(readiness)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the service never listened on " << socket_;
}

ServiceProcess::~ServiceProcess() {
    // With stopSignal_ 0 nothing is sent here, and ending the service is left to the destructor of
    // process_.
    if (stopSignal_ != 0 && process_ && process_->Running()) {
        (void)SendSignal(process_->Pid(), stopSignal_);
        (void)process_->Wait();
    }
}

bool ServiceProcess::Reached(Readiness readiness) const {
    if (readiness == Readiness::FileAppears) {
        struct stat status {};
        return LinkStatus(socket_.c_str(), status).Ok() && S_ISSOCK(status.st_mode);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte of the zeroed sun_path is left alone, so the path stays terminated.
    std::copy_n(socket_.begin(), std::min(socket_.size(), sizeof address.sun_path - 1), address.sun_path);
    UniqueFd probe;
    (void)Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, probe);
    return ConnectTo(probe.Get(), reinterpret_cast<sockaddr const*>(&address), sizeof address).Ok();
}

}  // namespace tarnek::test
