// Bytes that another thread writes to a file, in order: the thread that
// hands them goes on with its work while the kernel copies what it made.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/workers.hpp"

namespace plat {

class HandedWrites {
public:
    HandedWrites() = default;
    HandedWrites(const HandedWrites&) = delete;
    HandedWrites& operator=(const HandedWrites&) = delete;
    ~HandedWrites() { (void)Close(); }

    // Starts the thread that writes to `fd`: at its position, as write
    // does, or with `positional` each block at the offset AppendAt gave it.
    // False when the thread could not be made: a positional stream then
    // writes each block itself when it is full, the other is not open.
    // With `writeback` the thread starts each block's way to the disk once
    // it is written (StartWriteback), for a file that is renamed next.
    // Without `thread` (a few bytes to write) no thread is started: a
    // positional stream writes its block itself, as when none could be.
    bool Open(int fd, bool positional = false, bool writeback = false, bool thread = true);
    // Copies the bytes into the block the thread writes out next; false
    // (errno set) once one of the thread's writes has failed.
    bool Append(const char* p, std::size_t n);
    // Positional: the bytes go to `offset`; bytes that do not continue the
    // block being filled start the next one, and the blocks are written in
    // the order they were filled, so a later write over earlier bytes wins.
    bool AppendAt(std::int64_t offset, const char* p, std::size_t n);
    // Writes out what is left, ends the thread and the stream; the errno of
    // the first failed write, 0 when every byte went out.
    int Close();

private:
    void Hand(); // the block being filled goes to the thread
    void Drain();
    bool WriteBlock(const char* block, std::size_t size, std::int64_t offset);

    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    static constexpr std::size_t kBlocks = 4;

    int fd_ = -1;
    bool open_ = false;
    bool positional_ = false;
    bool writeback_ = false;
    bool threaded_ = false;
    WorkerThreads thread_;
    std::mutex m_;
    std::condition_variable cv_;
    // A ring: filled, then written. Left uninitialised: a short stream
    // touches only the pages it fills.
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t filling_ = 0; // block being filled
    std::size_t writing_ = 0; // next block to write
    std::size_t handed_ = 0; // blocks handed and not written yet
    std::size_t fill_ = 0; // bytes in the block being filled
    std::int64_t fillAt_ = 0; // positional: where the block being filled goes
    std::vector<std::size_t> sizes_;
    std::vector<std::int64_t> offsets_;
    bool closing_ = false;
    std::atomic<int> err_{0};
};

} // namespace plat
