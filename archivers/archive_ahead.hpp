// The archive source's work on other threads, each a help that the source
// can do without: the next piece of a member read while libzip copies the
// current one, and the archive's unchanged start copied into the new file
// while the caller still decides what else changes. Where no thread can be
// started (or PKTSIFT_THREADS=1 forbids one), each says so and the source
// does that work itself when it needs it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/workers.hpp"

namespace arc {

// The next piece of the archive, read on another thread while libzip
// copies the current one: the kernel's copy out of the page cache then no
// longer waits in line with libzip's.
class ReadAhead {
public:
    explicit ReadAhead(std::size_t piece) : pieceSize_(piece) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { Stop(); }

    // Starts reading a piece of `fd` from `at` on. False when no thread
    // could be made: the caller reads for itself.
    bool Ask(int fd, std::int64_t at);

    // The piece asked for, when it begins at `at` and was read whole or up
    // to the end of the file: swapped into `into`. False otherwise (a read
    // error included: the caller's own read then reports it).
    bool Take(std::int64_t at, std::vector<char>& into);

    // Ends the thread and frees the piece; a later Ask starts it again.
    void Stop();

private:
    void Serve();

    const std::size_t pieceSize_;
    plat::WorkerThreads thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<char> piece_;
    int fd_ = -1;
    std::int64_t at_ = 0;
    std::int64_t got_ = -1;
    bool started_ = false, running_ = false;
    bool busy_ = false; // the thread reads into piece_
    bool asked_ = false; // piece_ holds, or will hold, an asked-for piece
    bool quit_ = false;
};

// The first bytes of the archive copied into the new file on another
// thread, and a second thread that trails the copy and starts its way to
// the disk: the new archive is renamed over the old one, which writes out
// everything still dirty, and started this way that is done beside the
// rest of the pack.
class Prefill {
public:
    Prefill() = default;
    Prefill(const Prefill&) = delete;
    Prefill& operator=(const Prefill&) = delete;
    ~Prefill() { Join(); }

    // Starts copying the first `bytes` of `from` to the same offsets of
    // `to`; both stay open until Join. False when no thread could be made:
    // nothing was copied.
    bool Start(int from, int to, std::int64_t bytes);

    // A change found before where the copy was to end: it stops there (or
    // where it stands, if that is further).
    void Limit(std::int64_t bytes);

    // Waits for the copy; what it copied stays counted.
    void Join();

    // Join, and how many bytes from the start the copy left in the new
    // file (0 when none ran); the count starts again from 0.
    std::int64_t TakeCopied();

private:
    void Reached(std::int64_t to, bool ended);

    plat::WorkerThreads copy_;
    std::int64_t copied_ = 0;
    std::atomic<std::int64_t> end_{0};
    // What the copy has reached, for the thread that trails it.
    plat::WorkerThreads trail_;
    std::mutex trailM_;
    std::condition_variable trailCv_;
    std::int64_t reached_ = 0;
    bool ended_ = false;
};

} // namespace arc
