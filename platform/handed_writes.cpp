#include "platform/handed_writes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fileio.hpp"

namespace plat {

bool HandedWrites::Open(int fd)
{
    fd_ = fd;
    blocks_.assign(kBlocks, std::vector<char>(kBlock));
    sizes_.assign(kBlocks, 0);
    open_ = thread_.Start(1, [this](unsigned) { Drain(); }) == 1;
    return open_;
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
        std::memcpy(blocks_[filling_].data() + fill_, p, part);
        fill_ += part;
        p += part;
        n -= part;
    }
    return true;
}

void HandedWrites::Hand()
{
    std::unique_lock<std::mutex> lock(m_);
    sizes_[filling_] = fill_;
    ++handed_;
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
        const std::vector<char>& block = blocks_[writing_];
        const std::size_t size = sizes_[writing_];
        const bool failed = err_ != 0;
        lock.unlock();
        const int err = failed || WriteFd(fd_, block.data(), size) ? 0 : errno;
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
    if (!open_)
        return err_.load();
    open_ = false;
    if (fill_ > 0)
        Hand();
    {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        cv_.notify_all();
    }
    thread_.Join();
    return err_.load();
}

} // namespace plat
