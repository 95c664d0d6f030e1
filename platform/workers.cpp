#include "platform/workers.hpp"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <system_error>

namespace plat {

namespace {

// PKTSIFT_THREADS as a number from 1 on; 0 when unset or not a number.
unsigned ThreadsSetting()
{
    static const unsigned n = [] {
        const char* text = std::getenv("PKTSIFT_THREADS");
        if (text == nullptr || *text == '\0')
            return 0u;
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        return *end == '\0' && v >= 1 && v <= 4096 ? static_cast<unsigned>(v) : 0u;
    }();
    return n;
}

} // namespace

bool ThreadsAllowed()
{
    return ThreadsSetting() != 1;
}

unsigned CoreLimit(unsigned cores)
{
    const unsigned most = ThreadsSetting();
    return most != 0 && most < cores ? most : cores;
}

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int n = CPU_COUNT(&set);
    return CoreLimit(n > 0 ? static_cast<unsigned>(n) : 1u);
}

unsigned WorkerThreads::Start(unsigned n, const std::function<void(unsigned)>& work)
{
    if (!ThreadsAllowed())
        return 0;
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
    threads_.clear();
}

void ClosingFd::Start(Fd fd)
{
    Wait();
    if (!fd)
        return;
    auto held = std::make_shared<Fd>(std::move(fd));
    if (thread_.Start(1, [held](unsigned) { (void)held->Reset(); }) == 0)
        (void)held->Reset(); // no thread to spare: closed here
}

void ClosingFd::Wait()
{
    thread_.Join();
}

unsigned WorkerCount(unsigned most, std::size_t pieces)
{
    // The thread that asks works too.
    const std::size_t n = std::min<std::size_t>({UsableCores() - 1, most, pieces});
    return static_cast<unsigned>(n);
}

} // namespace plat
