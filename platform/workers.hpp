// Worker threads for a job that splits into pieces the run can do side by
// side (the text search, the duplicate search), the switch that turns them
// off, and the cores they may count on.
#pragma once

#include <cstddef>
#include <functional>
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
