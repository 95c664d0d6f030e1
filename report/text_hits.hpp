// The text search of a whole scan, done ahead of it on worker threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/workers.hpp"
#include "report/dat_text.hpp"

namespace pkt {

// Which of the first `count` headers of .FTI have texts that hold the
// needle, as TextContains says. Workers take the headers in chunks from the
// first on and read the headers and texts for themselves at offsets
// (neither file changes while the scan runs, and a header the scan changes
// is one whose text was searched already), so the scan finds its answers
// waiting. Each worker holds one window of each file; the answers take one
// bit per header.
class TextHits {
public:
    TextHits(std::FILE* ffti, std::int64_t count, std::FILE* fdat, std::int64_t datSize,
             const FoldedNeedle& needle);
    TextHits(const TextHits&) = delete;
    TextHits& operator=(const TextHits&) = delete;
    // Stops the workers after the header each is at.
    ~TextHits();

    std::int64_t Count() const { return count_; }

    // The answer for header `index` (below Count()); waits for it, or finds
    // it here when no worker has taken its chunk yet.
    bool Hit(std::int64_t index);

    // Headers of a chunk: a multiple of 64, so that one worker writes each
    // word of the answers.
    static constexpr std::int64_t kChunk = 1024;

private:
    class Reader;
    // Searches chunk c with the reader of `slot`, unless a stop comes first.
    void Do(std::int64_t c, unsigned slot);

    std::FILE* ffti_;
    std::FILE* fdat_;
    std::int64_t count_;
    std::int64_t datSize_;
    const FoldedNeedle& needle_;
    std::int64_t chunks_;
    std::vector<std::uint64_t> bits_;
    std::int64_t ready_ = -1; // the chunk the scan last found done
    std::vector<std::unique_ptr<Reader>> readers_; // by slot, made on first use
    plat::WorkAhead work_; // last: its workers stop before the rest goes
};

} // namespace pkt
