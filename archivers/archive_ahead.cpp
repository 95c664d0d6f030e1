/*
 * Two helpers move archive bytes on background threads. ReadAhead serves one request at a time:
 * Ask posts an offset, Serve reads it, and Take collects the result, with busy_ marking who may
 * touch the buffer. Prefill copies a leading range in pieces while a second thread follows its
 * progress and starts writeback; Limit can shorten the copy, and TakeCopied joins both threads
 * before reading the count.
 */
#include "archivers/archive_ahead.hpp"

#include <algorithm>

#include "platform/fileio.hpp"

namespace arc {

bool ReadAhead::Ask(int fd, std::int64_t at)
{
    std::unique_lock<std::mutex> lock(m_);
    if (!started_) {
        started_ = true;
        // A failed start is remembered, so later calls return false at once until Stop clears
        // started_.
        running_ = thread_.Start(1, [this](unsigned) { Serve(); }) == 1;
    }
    if (!running_)
        return false;
    cv_.wait(lock, [this] { return !busy_; });
    fd_ = fd;
    at_ = at;
    got_ = -1;
    busy_ = asked_ = true;
    cv_.notify_all();
    return true;
}

bool ReadAhead::Take(std::int64_t at, std::vector<char>& into)
{
    std::unique_lock<std::mutex> lock(m_);
    if (!asked_)
        return false;
    cv_.wait(lock, [this] { return !busy_; });
    // The request is used up even on a mismatch: asked at 4096 but taken at 8192, the piece is
    // dropped.
    asked_ = false;
    if (at_ != at || got_ < 0)
        return false;
    piece_.resize(static_cast<std::size_t>(got_));
    into.swap(piece_);
    return true;
}

void ReadAhead::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        quit_ = true;
        cv_.notify_all();
    }
    // Joined without the mutex, since Serve must lock it again to see quit_.
    thread_.Join();
    std::lock_guard<std::mutex> lock(m_);
    started_ = running_ = busy_ = asked_ = quit_ = false;
    piece_.clear();
    piece_.shrink_to_fit();
}

void ReadAhead::Serve()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return busy_ || quit_; });
        if (quit_)
            return;
        piece_.resize(pieceSize_);
        const int fd = fd_;
        const std::int64_t at = at_;
        // busy_ stays true during the unlocked read, which keeps Ask and Take off piece_.
        lock.unlock();
        const std::int64_t got = plat::ReadAtFd(fd, at, piece_.data(), pieceSize_);
        lock.lock();
        got_ = got;
        busy_ = false;
        cv_.notify_all();
    }
}

bool Prefill::Start(int from, int to, std::int64_t bytes)
{
    end_ = bytes;
    const unsigned started = copy_.Start(1, [this, from, to](unsigned) {
        // In pieces, so that a lower end stops the copy soon.
        constexpr std::int64_t kPiece = std::int64_t{4} << 20;
        std::int64_t done = 0;
        // With 10 MiB the pieces are 4, 4 and 2; a limit of 5 MiB set during the first leaves 1
        // MiB for the second.
        for (std::int64_t end; (end = end_.load()) > done;) {
            const std::int64_t n = std::min(kPiece, end - done);
            if (!plat::CopyRangeFd(from, to, done, n))
                break;
            done += n;
            Reached(done, false);
        }
        copied_ = done;
        Reached(done, true);
    });
    if (started == 0)
        return false;
    (void)trail_.Start(1, [this, to](unsigned) {
        std::int64_t done = 0; // started on its way to the disk
        for (;;) {
            std::unique_lock<std::mutex> lock(trailM_);
            trailCv_.wait(lock, [&] { return reached_ > done || ended_; });
            const std::int64_t reached = reached_;
            const bool ended = ended_;
            lock.unlock();
            // Bytes reached together with the end still get a writeback pass before this returns.
            if (reached == done && ended)
                return;
            plat::StartWriteback(to, done, reached - done);
            done = reached;
        }
    }); // without a thread, the rename starts it all
    return true;
}

void Prefill::Reached(std::int64_t to, bool ended)
{
    std::lock_guard<std::mutex> lock(trailM_);
    reached_ = to;
    ended_ = ended;
    trailCv_.notify_all();
}

void Prefill::Limit(std::int64_t bytes)
{
    std::int64_t end = end_.load();
    // A failed exchange reloads end, so the limit only ever goes down.
    while (bytes < end && !end_.compare_exchange_weak(end, bytes)) {
    }
}

void Prefill::Join()
{
    copy_.Join();
    trail_.Join();
    // Reset only after both joins, or the next trailing thread could see a stale end.
    reached_ = 0;
    ended_ = false;
}

std::int64_t Prefill::TakeCopied()
{
    Join();
    const std::int64_t n = copied_;
    copied_ = 0;
    return n;
}

} // namespace arc
