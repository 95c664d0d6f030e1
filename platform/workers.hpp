// Worker threads for a job that splits into pieces the run can do side by
// side (the text search, the duplicate search), the switch that turns them
// off, and the cores they may count on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fileio.hpp"

namespace plat {

// Threads that each run one function to its end. They start with the
// interrupt signals blocked, so that an interrupt always lands on the main
// thread, whose waits for a key unblock them and must be woken.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { Join(); }

    // Starts up to n threads running work(i), i from 0 on; returns how many
    // started (fewer, maybe none, when the system refuses more threads: the
    // caller then does the work itself).
    unsigned Start(unsigned n, const std::function<void(unsigned)>& work);

    // Waits until every thread has returned.
    void Join();

    // How many threads run (have not been joined).
    unsigned Count() const { return static_cast<unsigned>(threads_.size()); }

private:
    std::vector<std::thread> threads_;
};

// Closes a descriptor on another thread (a worker thread: interrupts stay
// with the main thread), for a close that may take long: the last one of a
// file that is gone frees its blocks. Wait, or the object's end, waits for
// it.
class ClosingFd {
public:
    ClosingFd() = default;
    ClosingFd(const ClosingFd&) = delete;
    ClosingFd& operator=(const ClosingFd&) = delete;
    ~ClosingFd() { Wait(); }
    // Waits for an earlier close first; without a thread, closes here.
    void Start(Fd fd);
    void Wait();

private:
    WorkerThreads thread_;
};

// A job cut into pieces 0 to n-1 that worker threads do ahead of a
// consumer, which takes the results in order (or as it needs them). The
// workers claim the pieces in order, and no further ahead of the consumer
// than a bound: the pieces claimed and not yet released weigh at most
// `most` together, the piece after the last released one always being
// claimable. The consumer does a piece itself when the one it needs is not
// done and no worker is free to take the next (all of them when no thread
// started). Each thread keeps its own state by its slot: 0 to n-1 for the
// workers, ConsumerSlot() for the consumer.
class WorkAhead {
public:
    // Does `piece` on the thread of `slot`.
    using Work = std::function<void(std::size_t piece, unsigned slot)>;
    // What a piece counts against the bound.
    using Weight = std::function<std::int64_t(std::size_t piece)>;

    // Without `weight`, the workers are not held back.
    WorkAhead(std::size_t pieces, Work work, Weight weight = nullptr, std::int64_t most = 0);
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;
    // Stops the workers after the piece each is at (Stopping() tells a
    // long piece to end early).
    ~WorkAhead();

    // Starts up to `workers` threads (fewer, maybe none, when the system
    // or PKTSIFT_THREADS refuses them); returns how many started. Once.
    unsigned Start(unsigned workers);
    unsigned ConsumerSlot() const { return consumerSlot_; }

    // Returns once piece i is done, doing pieces on the consumer's slot
    // meanwhile as said above.
    void Take(std::size_t i);
    // The consumer is through with piece i and the pieces before it: the
    // workers may go on past them.
    void Release(std::size_t i);

    bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }

private:
    bool Claimable() const;
    // Does the next piece on `slot`, with the lock released meanwhile.
    void Claim(std::unique_lock<std::mutex>& lk, unsigned slot);
    void Worker(unsigned slot);

    const std::size_t pieces_;
    const Work work_;
    const Weight weight_;
    const std::int64_t most_;
    unsigned consumerSlot_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<bool> done_;
    std::size_t next_ = 0; // the first piece nobody has claimed
    std::size_t consumed_ = 0; // the first piece the consumer has not released
    std::int64_t ahead_ = 0; // the weight of the pieces claimed and not released
    unsigned idle_ = 0; // workers started and waiting for a piece
    bool stop_ = false;
    std::atomic<bool> stopping_{false};
    WorkerThreads threads_; // last: joined before the rest goes
};

// Whether the program may start threads besides the main one: false when
// the environment says PKTSIFT_THREADS=1 (read once), which runs every job,
// in pktsift and in its companions, on the main thread alone, the way it
// runs where the system gives no thread. PKTSIFT_THREADS=N caps the cores
// the program counts on at N.
bool ThreadsAllowed();
// `cores`, or fewer when PKTSIFT_THREADS says so.
unsigned CoreLimit(unsigned cores);

// The number of processors this process may run on (its affinity mask, so
// `taskset` is honoured), capped by PKTSIFT_THREADS; at least 1.
unsigned UsableCores();

// How many worker threads a job of `pieces` pieces is worth besides the
// thread that asks: one per further usable core (taskset is honoured) up to
// `most`, and never more than the pieces.
unsigned WorkerCount(unsigned most, std::size_t pieces);

} // namespace plat
