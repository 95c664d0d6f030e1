/*
 * Runs a job on threads that inherit a mask with the interrupt signals blocked, puts the caller's
 * own mask back once they are made, and joins them at the latest when their owner is destroyed.
 */
#include "platform/workers.hpp"

#include <signal.h>

#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "platform/fileio.hpp"

namespace plat {

unsigned WorkerThreads::Start(unsigned n, const std::function<void(unsigned)>& work)
{
    // A new thread inherits the mask of the thread that makes it.
    sigset_t block, saved;
    (void)sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaddset(&block, sig);
    (void)pthread_sigmask(SIG_BLOCK, &block, &saved);
    unsigned started = 0;
    for (; started < n; ++started) {
        try {
            threads_.emplace_back(work, started);
        } catch (const std::system_error&) {
            // The threads made so far keep running and stay in threads_, so they must still be
            // joined.
            break;
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return started;
}

void WorkerThreads::Join()
{
    for (std::thread& t : threads_)
        t.join();
    // Emptied so that a second Join, as from the destructor, finds no thread that was already
    // joined.
    threads_.clear();
}

unsigned WorkerCount(unsigned most, std::size_t pieces)
{
    // The thread that asks works too.
    const std::size_t n = std::min<std::size_t>({UsableCores() - 1, most, pieces});
    // The smallest of the three wins: 8 usable cores, most 4 and 3 pieces give 3.
    return static_cast<unsigned>(n);
}

} // namespace plat
