#include "platform/workers.hpp"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <utility>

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
    // Emptied so that a second Join, as from the destructor, finds no thread that was already
    // joined.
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

WorkAhead::WorkAhead(std::size_t pieces, Work work, Weight weight, std::int64_t most)
        : pieces_(pieces), work_(std::move(work)), weight_(std::move(weight)), most_(most),
          done_(pieces, false)
{}

WorkAhead::~WorkAhead()
{
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
        stopping_.store(true, std::memory_order_relaxed);
    }
    cv_.notify_all();
    threads_.Join();
}

unsigned WorkAhead::Start(unsigned workers)
{
    consumerSlot_ = workers;
    {
        // Counted idle before they start, so that the consumer leaves them
        // the first pieces.
        std::lock_guard<std::mutex> lk(m_);
        idle_ = workers;
    }
    const unsigned started = threads_.Start(workers, [this](unsigned slot) { Worker(slot); });
    {
        std::lock_guard<std::mutex> lk(m_);
        idle_ -= workers - started;
    }
    cv_.notify_all();
    return started;
}

bool WorkAhead::Claimable() const
{
    if (next_ >= pieces_)
        return false;
    return !weight_ || next_ == consumed_ || ahead_ + weight_(next_) <= most_;
}

void WorkAhead::Claim(std::unique_lock<std::mutex>& lk, unsigned slot)
{
    const std::size_t piece = next_++;
    if (weight_)
        ahead_ += weight_(piece);
    lk.unlock();
    work_(piece, slot);
    lk.lock();
    done_[piece] = true;
    cv_.notify_all();
}

void WorkAhead::Worker(unsigned slot)
{
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        cv_.wait(lk, [this] { return stop_ || next_ >= pieces_ || Claimable(); });
        // Busy, or gone for good: the consumer no longer waits for this
        // worker to take a piece.
        --idle_;
        cv_.notify_all();
        if (stop_ || next_ >= pieces_)
            return;
        Claim(lk, slot);
        ++idle_;
    }
}

void WorkAhead::Take(std::size_t i)
{
    // The consumer does a piece only while every worker is busy: an idle one
    // takes the next piece at once, and the consumer stays free to use the
    // pieces done, instead of holding them up (and the pieces waiting for
    // room ahead) behind a large piece of its own.
    std::unique_lock<std::mutex> lk(m_);
    while (!done_[i]) {
        if (Claimable() && idle_ == 0) {
            Claim(lk, consumerSlot_);
            continue;
        }
        cv_.wait(lk);
    }
}

void WorkAhead::Release(std::size_t i)
{
    {
        std::lock_guard<std::mutex> lk(m_);
        for (; consumed_ <= i; ++consumed_)
            if (weight_)
                ahead_ -= weight_(consumed_);
    }
    cv_.notify_all();
}

unsigned WorkerCount(unsigned most, std::size_t pieces)
{
    // The thread that asks works too.
    const std::size_t n = std::min<std::size_t>({UsableCores() - 1, most, pieces});
    // The smallest of the three wins: 8 usable cores, most 4 and 3 pieces give 3.
    return static_cast<unsigned>(n);
}

} // namespace plat
