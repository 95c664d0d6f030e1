// A file deflated on every core, handed to libzip as finished deflate data.
//
// The file is cut into blocks (BlockSizeFor). Each block is deflated at level
// 6 on its own with the 32 KiB before it as the dictionary and ended with a
// sync flush (the last block with the end of the stream), so that the blocks
// put back to back are one ordinary deflate stream, which every unzip
// reads. The CRC-32 of the blocks is combined in order. The source's stat
// reports the deflate method, so libzip writes the stream as it comes
// (zip_close copies data whose method already matches the entry's) and
// puts the size and CRC reported at its end into the headers.
#pragma once

#include <zip.h>

#include <cstddef>
#include <string>

namespace arc {

inline constexpr std::size_t kBlockSize = 128 * 1024;
inline constexpr std::size_t kSmallestBlock = 16 * 1024;
inline constexpr int kDeflateLevel = 6;

// The block size for a file of `size` bytes on `threads` threads: kBlockSize,
// or for a file of fewer blocks than threads a size that gives every thread
// one (in 4 KiB steps, at least kSmallestBlock). Level 6 is slow on a
// packet's status records (long runs of zeros make long hash chains), which
// two blocks of 128 KiB would leave to two cores while the run waits for its
// repack (the bench row "default job" against the companions).
constexpr std::size_t BlockSizeFor(std::size_t size, unsigned threads)
{
    if (threads <= 1 || size >= kBlockSize * threads)
        return kBlockSize;
    const std::size_t share = (size + threads - 1) / threads;
    const std::size_t rounded = (share + 4095) / 4096 * 4096;
    return rounded < kSmallestBlock ? kSmallestBlock : rounded;
}

struct DeflateJob; // the source's state, owned by the source

// `threads` 0 means one per usable core. nullptr with `error` set when the
// file cannot be read. `job`, when given, gets the source's state for
// StartDeflating; it lives as long as the source. With `smallHere` a file
// under 64 KiB is deflated as one block on the calling thread.
zip_source_t* ParallelDeflateSource(const std::string& path, unsigned threads, zip_error_t* error,
                                    DeflateJob** job = nullptr, bool smallHere = false);

// Starts deflating before libzip asks for the data, so that the first
// blocks are ready when it does (as many as two a core: the memory of an
// ordinary start). For the one member that libzip writes first.
void StartDeflating(DeflateJob* job);

} // namespace arc
