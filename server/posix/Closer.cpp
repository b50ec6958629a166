#include "server/posix/Closer.h"

#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/socket.h>

namespace tarnek {

namespace {

// Each thread waits on one close at most; this many waiting at once is
// already an attack, and more threads would only cost more memory.
constexpr unsigned MostClosingThreads = 8;

struct Closing {
    std::mutex Lock;
    std::condition_variable Work;
    std::vector<int> Waiting;  // descriptors not yet taken by a thread
    unsigned Threads = 0;
    unsigned Idle = 0;         // threads waiting for work
};

// Never destroyed: a closing thread may still wait on a close when the
// process exits, which ends it along with the process.
Closing& State() {
    static Closing* const state = new Closing;
    return *state;
}

void* CloseLoop(void*) {
    Closing& state = State();
    std::unique_lock lock(state.Lock);
    for (;;) {
        ++state.Idle;
        state.Work.wait(lock, [&] { return !state.Waiting.empty(); });
        --state.Idle;
        int const fd = state.Waiting.back();
        state.Waiting.pop_back();
        lock.unlock();
        CloseDescriptor(fd);
        lock.lock();
    }
}

// With every signal blocked, so that the stop signals stay with the thread
// that serves (its signalfd, or its handler), and no handler runs here.
bool StartThread() {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    (void)::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    (void)::pthread_attr_setstacksize(&attributes, 64 * 1024);
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    (void)::pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    bool const started = ::pthread_create(&thread, &attributes, CloseLoop, nullptr) == 0;
    (void)::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    (void)::pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

void CloseElsewhere(UniqueFd fd) {
    if (!fd.IsOpen())
        return;
    Closing& state = State();
    std::lock_guard const lock(state.Lock);
    state.Waiting.push_back(fd.Release());
    // A thread that cannot be started now is tried again with the next
    // descriptor; until then this one waits, open, rather than be closed
    // here.
    if (state.Idle < state.Waiting.size() && state.Threads < MostClosingThreads && StartThread())
        ++state.Threads;
    state.Work.notify_one();
}

void CloseSocketElsewhere(UniqueFd socket) {
    if (socket.IsOpen())
        (void)::shutdown(socket.Get(), SHUT_RDWR);
    CloseElsewhere(std::move(socket));
}

}  // namespace tarnek
