/*
 * Gathers bytes in blocks and writes out each full one, on a worker thread or, without one, in the
 * caller. Append fills the current block, Hand passes it on through a ring guarded by m_, and
 * Drain writes the blocks in the order handed. The first failed write leaves its errno in err_,
 * which Append and Close report. Open comes first, and Close must run while the descriptor is
 * still open, since it writes the partly filled last block.
 */
#include "platform/handed_writes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fileio.hpp"

namespace plat {

bool HandedWrites::Open(int fd, bool positional, bool writeback, bool thread)
{
    fd_ = fd;
    positional_ = positional;
    writeback_ = writeback && positional;
    filling_ = writing_ = handed_ = fill_ = 0;
    fillAt_ = 0;
    closing_ = false;
    err_ = 0;
    blocks_.clear();
    // Written here, one block is enough.
    for (std::size_t i = 0; i < (thread ? kBlocks : 1); ++i)
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    sizes_.assign(kBlocks, 0);
    offsets_.assign(kBlocks, 0);
    // Everything above is set before the thread starts, because Drain reads it at once.
    threaded_ = thread && thread_.Start(1, [this](unsigned) { Drain(); }) == 1;
    open_ = threaded_ || positional;
    return threaded_;
}

bool HandedWrites::AppendAt(std::int64_t offset, const char* p, std::size_t n)
{
    // With 100 bytes waiting for offset 0, offset 100 continues the block, while 50 or 200 hands
    // it off first.
    if (fill_ > 0 && fillAt_ + static_cast<std::int64_t>(fill_) != offset)
        Hand();
    if (fill_ == 0)
        fillAt_ = offset;
    return Append(p, n);
}

bool HandedWrites::Append(const char* p, std::size_t n)
{
    while (n > 0) {
        if (fill_ == kBlock)
            Hand();
        if (const int err = err_.load(std::memory_order_relaxed); err != 0) {
            errno = err;
            return false;
        }
        const std::size_t part = std::min(n, kBlock - fill_);
        std::memcpy(blocks_[filling_].get() + fill_, p, part);
        fill_ += part;
        p += part;
        n -= part;
    }
    return true;
}

bool HandedWrites::WriteBlock(const char* block, std::size_t size, std::int64_t offset)
{
    const bool ok = positional_ ? WriteAtFd(fd_, offset, block, size) : WriteFd(fd_, block, size);
    if (ok && writeback_)
        StartWriteback(fd_, offset, static_cast<std::int64_t>(size));
    return ok;
}

void HandedWrites::Hand()
{
    const auto at = static_cast<std::int64_t>(fill_);
    if (!threaded_) {
        if (!WriteBlock(blocks_[filling_].get(), fill_, fillAt_) && err_.load() == 0)
            err_.store(errno);
        fill_ = 0;
        fillAt_ += at;
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    sizes_[filling_] = fill_;
    offsets_[filling_] = fillAt_;
    fillAt_ += at;
    ++handed_;
    // After block 3 comes block 0 again; with four blocks handed, that one is still unwritten,
    // hence the wait below.
    filling_ = (filling_ + 1) % kBlocks;
    fill_ = 0;
    cv_.notify_all();
    // The next block is free once the thread has written it.
    cv_.wait(lock, [this] { return handed_ < kBlocks; });
}

void HandedWrites::Drain()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [this] { return handed_ > 0 || closing_; });
        if (handed_ == 0)
            return;
        const char* block = blocks_[writing_].get();
        const std::size_t size = sizes_[writing_];
        const std::int64_t offset = offsets_[writing_];
        // After a failure the remaining blocks are not written but still counted off, or Hand
        // would wait for ever. The write runs unlocked; handed_ still counts the block, so it is
        // not refilled meanwhile.
        const bool failed = err_ != 0;
        lock.unlock();
        const int err = failed || WriteBlock(block, size, offset) ? 0 : errno;
        lock.lock();
        if (err_.load() == 0)
            err_.store(err);
        writing_ = (writing_ + 1) % kBlocks;
        --handed_;
        cv_.notify_all();
    }
}

int HandedWrites::Close()
{
    // A second call, such as the destructor's, gives the same result without joining again.
    if (!open_)
        return err_.load();
    open_ = false;
    if (fill_ > 0)
        Hand();
    if (!threaded_)
        return err_.load();
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        cv_.notify_all();
    }
    thread_.Join();
    return err_.load();
}

} // namespace plat
